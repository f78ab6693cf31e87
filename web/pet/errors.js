// Reads the host's failure texts ("CODE|message", or a bare message) so that
// pages branch on the code and only ever show the message.
export const AppError = (() => {
  const NOT_LINKED = 'NOT_LINKED';
  const SESSION_EXPIRED = 'SESSION_EXPIRED';
  const NETWORK = 'NETWORK';
  const UP_TO_DATE = 'UP_TO_DATE';
  const UNKNOWN = 'UNKNOWN';

  // A leading upper-case word, alone or followed by "|" and anything
  // (messages may run across lines).
  const CODED = /^([A-Z][A-Z0-9_]*)(?:\|([\s\S]*))?$/;

  // Failures arrive as plain strings from the bridge, or as Error objects
  // when a page rethrows one.
  function rawText(failure) {
    if (failure === null || failure === undefined) return '';
    let v = failure;
    if (typeof failure === 'object' && failure.message !== undefined && failure.message !== null) {
      v = failure.message;
    }
    return String(v).trim();
  }

  function parse(failure) {
    const raw = rawText(failure);
    const m = CODED.exec(raw);
    if (!m) return { code: UNKNOWN, text: raw };
    const msg = m[2] === undefined ? '' : m[2].trim();
    return { code: m[1], text: msg || m[1] };
  }

  function code(failure) { return parse(failure).code; }
  function text(failure) { return parse(failure).text; }
  function is(failure, wanted) { return code(failure) === wanted; }
  function needsAuth(failure) {
    const c = code(failure);
    return c === NOT_LINKED || c === SESSION_EXPIRED;
  }

  return Object.freeze({
    NOT_LINKED, SESSION_EXPIRED, NETWORK, UP_TO_DATE, UNKNOWN,
    code, text, is, needsAuth,
  });
})();
