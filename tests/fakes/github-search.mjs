// Fake of the GitHub REST API's repository search, on the machinery of
// provider-fake-core.mjs (loopback, ephemeral port, bounded bodies, idle stop).
// GET /search/repositories answers {total_count, items: [{full_name,
// stargazers_count, description}]} with the repositories given at the start
// (`repos`), the first `per_page` of them; every request is logged with its
// query (`requests[i].query.q` holds the search words, "+" read as a blank).
// Route for script(): "search"; an item {status, body} answers that instead
// (an object as JSON, a string as text), {raw} sends those bytes as the body.
// CORS like the real API: any origin.
import { openCors, runAsProgram, startFakeServer } from './provider-fake-core.mjs';

const SEARCH_PATH = '/search/repositories';

function json(status, value) {
  return { status, headers: { 'content-type': 'application/json; charset=utf-8' }, body: typeof value === 'string' ? value : JSON.stringify(value) };
}

export async function startGithubSearchFake(options = {}) {
  const repos = options.repos ?? [];
  return startFakeServer(
    {
      name: 'github-search',
      defaultRoute: 'search',
      route: (req, url) => (url.pathname === SEARCH_PATH ? 'search' : null),
      cors: (req) => openCors(req),
      respond({ item, url }) {
        if (item.status) return json(item.status, item.body ?? { message: `fake error ${item.status}` });
        if (item.body !== undefined) return json(200, item.body);
        const perPage = Number(url.searchParams.get('per_page') ?? '30');
        const items = repos.slice(0, Number.isInteger(perPage) && perPage > 0 ? perPage : 30);
        return json(200, { total_count: repos.length, incomplete_results: false, items });
      },
    },
    options,
  );
}

if (import.meta.url === `file://${process.argv[1]}`) runAsProgram((opts) => startGithubSearchFake(opts));
