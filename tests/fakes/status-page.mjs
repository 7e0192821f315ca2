// Fake of a provider's status page API, on the machinery of
// provider-fake-core.mjs (loopback, ephemeral port, bounded bodies, idle stop).
// GET /api/v2/status.json answers {page: {name}, status: {indicator,
// description}} with the description given at the start (`description`,
// default "All Systems Operational"). Route for script(): "status"; an item
// {status, body} answers that instead (an object as JSON, a string as text),
// {raw} sends those bytes as the body, {stall} never answers.
// It answers no cross-origin headers: a page reaches it only where its origin
// is exempted from the check.
// As a program: node status-page.mjs [--host 127.0.0.2] [--description text] [--idle-ms ms].
import { runAsProgram, startFakeServer } from './provider-fake-core.mjs';

const STATUS_PATH = '/api/v2/status.json';

function json(status, value) {
  return { status, headers: { 'content-type': 'application/json; charset=utf-8' }, body: typeof value === 'string' ? value : JSON.stringify(value) };
}

export async function startStatusPageFake(options = {}) {
  const description = options.description ?? 'All Systems Operational';
  return startFakeServer(
    {
      name: 'status-page',
      defaultRoute: 'status',
      route: (req, url) => (url.pathname === STATUS_PATH ? 'status' : null),
      cors: () => ({ allowed: true, headers: {} }),
      respond({ item }) {
        if (item.status) return json(item.status, item.body ?? { error: `fake error ${item.status}` });
        if (item.body !== undefined) return json(200, item.body);
        return json(200, { page: { name: 'Fake Status' }, status: { indicator: 'none', description } });
      },
    },
    options,
  );
}

function programOptions(argv) {
  const i = argv.indexOf('--description');
  return i > 0 ? { description: argv[i + 1] } : {};
}

if (import.meta.url === `file://${process.argv[1]}`) runAsProgram((opts) => startStatusPageFake({ ...opts, ...programOptions(process.argv) }));
