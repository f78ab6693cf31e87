'use strict';
// Our stand-in for the web services, for node and end-to-end tests: HTTP on
// 127.0.0.1 with a port the system picks, scripted replies per route, and a
// log of every request as it arrived (method, raw target, raw headers, body).
//
// In a test:
//   const { startFakeService } = require('../fake-service/server.js');
//   const svc = await startFakeService();
//   svc.on('POST', '/api/v1/device/register', { status: 200, json: { success: true, data: {} } });
//   env.WOMBI_VAULT_BASE_URL = svc.baseUrl; ... svc.requests ...; await svc.close();
//
// As a program (for a binary under test):
//   node tests/fake-service/server.js [routes.json]
// prints {"port":N,"baseUrl":"..."} as its first line, then one JSON line per
// request. routes.json: {"POST /api/v1/auth/redeem": {reply}, ...}.
//
// A reply: {status, headers, body (text or Buffer) or json (value), end}
//   end: "whole" (default), "cut" (announce the whole body, send `keep` bytes,
//   close), "close" (close without replying), "drip" (announce the whole
//   body, send `keep` bytes every `every` ms) or "endless" (the body again and
//   again, chunked, for as long as it is read).

const http = require('node:http');
const fs = require('node:fs');

function startFakeService(routes = {}, onRequest = null) {
  const table = new Map(Object.entries(routes));
  const requests = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const raw = req.rawHeaders;
      const headers = [];
      for (let i = 0; i + 1 < raw.length; i += 2) headers.push([raw[i], raw[i + 1]]);
      const entry = { method: req.method, target: req.url, headers, body: Buffer.concat(chunks).toString('utf8') };
      requests.push(entry);
      if (onRequest) onRequest(entry);
      const path = req.url.split('?')[0];
      let reply = table.get(`${req.method} ${req.url}`) ?? table.get(`${req.method} ${path}`);
      if (typeof reply === 'function') reply = reply(entry);
      // A reply may also come later, as a promise: a transfer held open.
      Promise.resolve(reply).then((r) => send(req, res, r || { status: 404, json: { success: false, error: 'no such route' } }));
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        port,
        baseUrl: `http://127.0.0.1:${port}`,
        requests,
        on(method, target, reply) {
          table.set(`${method} ${target}`, reply);
        },
        header(entry, name) {
          const hit = entry.headers.find(([n]) => n.toLowerCase() === name.toLowerCase());
          return hit ? hit[1] : undefined;
        },
        close() {
          return new Promise((r) => {
            server.closeAllConnections?.();
            server.close(() => r());
          });
        },
      });
    });
  });
}

function send(req, res, reply) {
  if (reply.end === 'close') {
    req.socket.destroy();
    return;
  }
  if (reply.end === 'endless') {
    sendEndless(req, res, reply);
    return;
  }
  const body = Buffer.isBuffer(reply.body) ? reply.body
    : Buffer.from(reply.json !== undefined ? JSON.stringify(reply.json) : reply.body ?? '', 'utf8');
  const headers = { 'Content-Type': reply.json !== undefined ? 'application/json' : 'text/plain', ...reply.headers };
  headers['Content-Length'] = String(body.length);
  headers.Connection = 'close';
  res.writeHead(reply.status ?? 200, headers);
  if (reply.end === 'cut') {
    res.write(body.subarray(0, reply.keep ?? 0), () => req.socket.destroy());
    return;
  }
  if (reply.end === 'drip') {
    let at = 0;
    const step = reply.keep ?? 1;
    const timer = setInterval(() => {
      if (at >= body.length) {
        clearInterval(timer);
        res.end();
        return;
      }
      res.write(body.subarray(at, at + step));
      at += step;
    }, reply.every ?? 1000);
    req.socket.on('close', () => clearInterval(timer));
    return;
  }
  res.end(body);
}

function sendEndless(req, res, reply) {
  const piece = Buffer.from(reply.body ?? ' '.repeat(65536));
  res.writeHead(reply.status ?? 200, { 'Content-Type': 'application/octet-stream', ...reply.headers });
  let open = true;
  req.socket.on('close', () => { open = false; });
  const pour = () => {
    while (open && res.write(piece)) { /* until the socket pushes back */ }
    if (open) res.once('drain', pour);
  };
  pour();
}

module.exports = { startFakeService };

if (require.main === module) {
  const file = process.argv[2];
  const routes = file ? JSON.parse(fs.readFileSync(file, 'utf8')) : {};
  startFakeService(routes, (entry) => process.stdout.write(JSON.stringify(entry) + '\n')).then((svc) => {
    process.stdout.write(JSON.stringify({ port: svc.port, baseUrl: svc.baseUrl }) + '\n');
    const stop = () => svc.close().then(() => process.exit(0));
    process.on('SIGTERM', stop);
    process.on('SIGINT', stop);
  });
}
