// A static server for the built page, on 127.0.0.1 only, for the browser test and benchmark.
// Serves files under one folder (no listing, nothing outside it) and records every request.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.wasm': 'application/wasm', '.png': 'image/png', '.flac': 'audio/flac',
};

// `extra` maps further paths to files (the benchmark's signal generator).
export async function serve(folder, extra = {}) {
  const root = normalize(folder + sep);
  const requests = [];
  const server = createServer(async (request, response) => {
    requests.push(request.url);
    const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    const file = extra[path] ?? normalize(join(root, path === '/' ? 'index.html' : path));
    if ((request.method !== 'GET' && request.method !== 'HEAD') || !(file.startsWith(root) || extra[path])) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
      response.end(request.method === 'HEAD' ? undefined : body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}
