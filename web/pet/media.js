// The characters' clips and pictures as the pages show them: which addresses
// are video, object addresses for video (the video element reads neither
// data addresses nor our own scheme), the still twin of a clip, and whether
// this web view paints alpha video at all. Used by the pet page, the console
// and the calendar's mascot. Nothing here touches the DOM when it loads.
export const PetMedia = (() => {
  function isVideoSrc(path) {
    if (typeof path !== 'string' || !path) return false;
    if (path.startsWith('blob:')) return true;
    if (/^data:video\//i.test(path)) return true;
    if (path.startsWith('data:')) return false;
    return /\.webm(\?.*)?$/i.test(path);
  }

  // The same-named still for a video file address; data and object addresses
  // have no twin and come back unchanged.
  function webpTwinOf(path) {
    if (typeof path !== 'string' || path.startsWith('data:') || path.startsWith('blob:')) return path;
    return path.replace(/\.webm(?=\?|$)/i, '.webp');
  }

  // The still to show in place of a clip, or null when there is none: beside
  // a file address its ".webp" namesake; for data (a downloaded character)
  // the twin of `file` in the character's `files`.
  function stillTwin(src, files, file) {
    if (!isVideoSrc(src)) return null;
    if (src.startsWith('data:') || src.startsWith('blob:')) {
      if (!files || typeof files !== 'object' || typeof file !== 'string') return null;
      const twin = file.replace(/\.webm$/i, '.webp');
      const url = twin !== file && Object.prototype.hasOwnProperty.call(files, twin) ? files[twin] : null;
      return typeof url === 'string' && url ? url : null;
    }
    const twin = webpTwinOf(src);
    return twin !== src ? twin : null;
  }

  function dataUrlToBlob(url) {
    const comma = url.indexOf(',');
    const head = url.slice(5, comma);
    const mime = head.split(';')[0] || 'video/webm';
    const body = url.slice(comma + 1);
    let bytes;
    if (/;base64/i.test(head)) {
      const bin = atob(body);
      bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    } else {
      bytes = new TextEncoder().encode(decodeURIComponent(body));
    }
    return new Blob([bytes], { type: mime });
  }

  // Object addresses made for video data, one per distinct data address, and
  // for the pages' own clips, one per path; kept for the page's life.
  const dataVideos = new Map();
  const fileVideos = new Map();

  // For a data address of a video: its object address, at once; any other
  // address unchanged.
  function playableVideoSrc(path) {
    if (typeof path !== 'string' || !/^data:video\//i.test(path) || path.indexOf(',') < 0) return path;
    let u = dataVideos.get(path);
    if (!u) {
      u = URL.createObjectURL(dataUrlToBlob(path));
      dataVideos.set(path, u);
    }
    return u;
  }

  // An address the video element can play: data becomes an object address
  // at once; a page file is read and handed over as one.
  function loadableVideoSrc(path) {
    let p;
    try {
      p = playableVideoSrc(path);
    } catch (e) {
      return Promise.reject(e);
    }
    if (typeof p !== 'string' || p !== path || p.startsWith('blob:') || p.startsWith('data:')) return Promise.resolve(p);
    let pending = fileVideos.get(path);
    if (!pending) {
      pending = Promise.resolve().then(() => fetch(path)).then((r) => {
        if (!r.ok) throw new Error('HTTP ' + r.status);
        return r.blob();
      }).then((b) => URL.createObjectURL(b.type ? b : new Blob([b], { type: 'video/webm' })));
      pending.catch(() => fileVideos.delete(path));
      fileVideos.set(path, pending);
    }
    return pending;
  }

  // ------------------------------------------------------------ alpha probe

  // A 16 x 16 VP8 clip with alpha: transparent rim, opaque red centre.
  const ALPHA_PROBE_WEBM = 'data:video/webm;base64,' +
    'GkXfo59ChoEBQveBAULygQRC84EIQoKEd2VibUKHgQJChYECGFOAZwEAAAAAAALaEU2bdLpNu4tTq4QVSalmU6yBoU27i1OrhBZU' +
    'rmtTrIHYTbuMU6uEElTDZ1OsggEpTbuMU6uEHFO7a1OsggLE7AEAAAAAAABZAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' +
    'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAVSalmsirXsYMPQkBNgI1M' +
    'YXZmNTkuMjcuMTAwV0GNTGF2ZjU5LjI3LjEwMESJiEBpAAAAAAAAFlSua8yuAQAAAAAAAEPXgQFzxYgTdAHdFMNcn5yBACK1nIN1' +
    'bmSIgQCGhVZfVlA4g4EBI+ODhAX14QDglLCBELqBEJqBAlPAgQFVsIRVuYEBElTDZ/1zc6BjwIBnyJpFo4dFTkNPREVSRIeNTGF2' +
    'ZjU5LjI3LjEwMHNz12PAi2PFiBN0Ad0Uw1yfZ8ihRaOHRU5DT0RFUkSHlExhdmM1OS4zNy4xMDAgbGlidnB4Z8iiRaOIRFVSQVRJ' +
    'T05Eh5QwMDowMDowMC4yMDAwMDAwMDAAAB9DtnVBE+eBAKBA0qFAmYEAAADwBQCdASoQABAAAEcIhYWIhYSIAgICdaoDRAf4D+QH' +
    '8B3QH8gL3/9AH+A7wD/Vf6B1gI4MU/xBDwD+//8Wyd//fPf8Jfz+2XUourGvqbcHcdTFnCT7G5CZq6CcriVqQxCUVxbt9Tb/9w77' +
    'DfazNB3LVhX/2HgLNpNdeGOIiSf+w77DNbLtDCUG9v+3ZVC2C3a+xfiaAHWhs6ax7oEBpawQAgCdASoQABAAAEcIhYWIhYSIAgIA' +
    'DA1gAP7+p5T//y9t//+XfX///y1YAKC5oZmBAGQA0QEAARAQABgMEZG3MbuQDACMongAdaGYppbugQGlkbEBAAEQEAAYABhYL/QA' +
    'CAAA+4GcHFO7a5G7j7OBALeK94EB8YIBq/CBAw==';

  // The frame is read once it is painted, not merely decoded.
  function afterFrame(v, fn) {
    const raf = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (f) => setTimeout(f, 16);
    if (typeof v.requestVideoFrameCallback === 'function') v.requestVideoFrameCallback(() => raf(fn));
    else raf(() => raf(fn));
  }

  function runProbe(timeoutMs) {
    if (typeof document === 'undefined' || typeof URL === 'undefined' || !URL.createObjectURL) return Promise.resolve(false);
    return new Promise((resolve) => {
      let done = false;
      const v = document.createElement('video');
      let url = null;
      const finish = (ok) => {
        if (done) return;
        done = true;
        try { v.pause(); v.removeAttribute('src'); v.load(); } catch (e) { /* ignore */ }
        if (url) URL.revokeObjectURL(url);
        resolve(ok);
      };
      const check = () => {
        try {
          const c = document.createElement('canvas');
          c.width = 16;
          c.height = 16;
          const ctx = c.getContext('2d', { willReadFrequently: true });
          ctx.drawImage(v, 0, 0, 16, 16);
          const mid = ctx.getImageData(8, 8, 1, 1).data[3];
          const rim = ctx.getImageData(0, 0, 1, 1).data[3];
          finish(mid > 200 && rim < 60);
        } catch (e) {
          finish(false);
        }
      };
      v.muted = true;
      v.playsInline = true;
      v.onerror = () => finish(false);
      v.onloadeddata = () => afterFrame(v, check);
      setTimeout(() => finish(false), timeoutMs);
      try {
        url = URL.createObjectURL(dataUrlToBlob(ALPHA_PROBE_WEBM));
        v.src = url;
        const p = v.play();
        if (p && typeof p.catch === 'function') p.catch(() => {});
      } catch (e) {
        finish(false);
      }
    });
  }

  // Probed once per page; the answer is kept.
  let alphaKnown = null;
  let alphaProbe = null;

  function alphaVideo(timeoutMs = 2000) {
    if (!alphaProbe) {
      alphaProbe = runProbe(timeoutMs).then((ok) => ok === true, () => false);
      alphaProbe.then((ok) => { alphaKnown = ok; });
    }
    return alphaProbe;
  }

  // true or false once probed, null before.
  function alphaVideoKnown() {
    return alphaKnown;
  }

  // What to show for `src`: {src, video}, a clip as an object address, or its
  // still `twin` (else its file namesake) where alpha video is not painted.
  // Rejects when the clip cannot be read.
  async function showable(src, twin) {
    if (!isVideoSrc(src)) return { src, video: false };
    if (!(await alphaVideo())) {
      const still = typeof twin === 'string' && twin ? twin : stillTwin(src);
      if (still) return { src: still, video: false };
    }
    return { src: await loadableVideoSrc(src), video: true };
  }

  return Object.freeze({
    ALPHA_PROBE_WEBM,
    isVideoSrc,
    webpTwinOf,
    stillTwin,
    dataUrlToBlob,
    playableVideoSrc,
    loadableVideoSrc,
    alphaVideo,
    alphaVideoKnown,
    showable,
  });
})();
