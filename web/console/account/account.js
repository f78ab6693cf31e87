// The account module the console publishes as ConsoleAccount: the identity
// card, the chat-game card and the character downloads as one object.
// refresh draws the identity card, then runs the other cards' steps, each
// whatever became of the one before.
import {
  appendLoginButtons, btn, expStr, loginBtn, pairInput, pairRow, renderIdentity, renderPairing, setMsg, startLogin,
} from './identity.js';
import { ConsoleFurlow } from './furlow.js';
import {
  applyProgress, chooseRemoval, download, metaFor, offeredIds, redownloadAll, refreshList, remove, statusFor,
} from './downloads.js';

// After the identity card: the chat-game card, then the service's character list.
const refreshSteps = [() => ConsoleFurlow.renderFurlow(), refreshList];

async function refresh() {
  for (const step of [renderIdentity, ...refreshSteps]) {
    try {
      await step();
    } catch (e) {
      console.warn('[console] account refresh step failed', e);
    }
  }
}

export const ConsoleAccount = {
  refresh,
  refreshSteps,
  renderIdentity,
  startLogin,
  renderPairing,
  appendLoginButtons,
  loginBtn,
  btn,
  pairInput,
  pairRow,
  setMsg,
  expStr,
  download,
  remove,
  chooseRemoval,
  statusFor,
  metaFor,
  redownloadAll,
  applyProgress,
  get offeredIds() { return offeredIds(); },
};
