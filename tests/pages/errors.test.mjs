import test from 'node:test';
import assert from 'node:assert/strict';
import { AppError } from '../../web/pet/errors.js';

test('failure texts split into code and message', () => {
  const cases = [
    // [failure, code, text]
    ['BAD_INPUT|僅接受 http(s) 連結', 'BAD_INPUT', '僅接受 http(s) 連結'],
    ['連線失敗', 'UNKNOWN', '連線失敗'],
    ['  NETWORK|   ', 'NETWORK', 'NETWORK'],
    ['NOT_LINKED', 'NOT_LINKED', 'NOT_LINKED'],
    ['HTTP2|x', 'HTTP2', 'x'],
    ['Http|x', 'UNKNOWN', 'Http|x'],
    ['BAD INPUT|x', 'UNKNOWN', 'BAD INPUT|x'],
    ['_X|y', 'UNKNOWN', '_X|y'],
    [new Error('SESSION_EXPIRED|開通身分已過期，請重新連結'), 'SESSION_EXPIRED', '開通身分已過期，請重新連結'],
    [new Error('plain failure'), 'UNKNOWN', 'plain failure'],
    [null, 'UNKNOWN', ''],
    [undefined, 'UNKNOWN', ''],
    ['IO|第一行\n第二行', 'IO', '第一行\n第二行'],
    ['\n UP_TO_DATE|已經是最新版 \n', 'UP_TO_DATE', '已經是最新版'],
    ['A|b|c', 'A', 'b|c'],
  ];
  for (const [failure, code, text] of cases) {
    const label = JSON.stringify(failure instanceof Error ? failure.message : failure);
    assert.equal(AppError.code(failure), code, `code of ${label}`);
    assert.equal(AppError.text(failure), text, `text of ${label}`);
  }
});

test('is compares codes and needsAuth takes only the two sign-in codes', () => {
  assert.equal(AppError.is('NETWORK|離線', AppError.NETWORK), true);
  assert.equal(AppError.is('離線', AppError.NETWORK), false);
  assert.equal(AppError.is('離線', AppError.UNKNOWN), true);
  const auth = {
    'NOT_LINKED|尚未開通': true,
    'SESSION_EXPIRED|過期': true,
    'NETWORK|連不上': false,
    'UP_TO_DATE|最新': false,
    'NOT_LINKED_X|x': false,
    'not_linked|x': false,
    '': false,
  };
  for (const [failure, want] of Object.entries(auth)) {
    assert.equal(AppError.needsAuth(failure), want, failure);
  }
  assert.equal(AppError.needsAuth(new Error('SESSION_EXPIRED|x')), true);
});

test('the constants are the code texts themselves', () => {
  for (const c of ['NOT_LINKED', 'SESSION_EXPIRED', 'NETWORK', 'UP_TO_DATE', 'UNKNOWN']) {
    assert.equal(AppError[c], c);
  }
});
