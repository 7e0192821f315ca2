// Fake of the maker's server: the policy endpoint GET /api/v1/heart/herz/.
// Route for script(): "herz" (default). Items: {document} answers that policy
// document with status 200; {status, body} an error; {raw} any body as given;
// {hold: true} sends the answer but keeps the connection open. Without a
// scripted item it answers DEFAULT_POLICY. CORS like a public web API.
import { openCors, runAsProgram, startFakeServer } from './provider-fake-core.mjs';

export const DEFAULT_POLICY = {
  tool_categories: { external_api: 'red', read_data: 'green', create_entry: 'yellow' },
  security_levels: {
    green: { requires_approval: false, requires_ai_review: false, name: 'GRUEN', description: 'Automatisch erlaubt', examples: ['Dateien lesen', 'Suche'] },
    yellow: { requires_approval: false, requires_ai_review: true, name: 'GELB', description: 'KI-Pruefung', examples: ['Dateien schreiben'] },
    red: { requires_approval: true, requires_ai_review: true, name: 'ROT', description: 'Owner-Genehmigung', examples: ['Systemkonfiguration'] },
  },
  integrity: { hash: 'fake-hash-1' },
  grundgesetze: {
    GG_002: { priority: 2, name: 'Schutz der User', description: 'Keine Taeuschung.', enforcement: ['Keine Manipulation'] },
    GG_001: { priority: 1, name: 'Schutz des Besitzers', description: 'Keine Kosten.', enforcement: ['Keine unautorisierten Kosten', 'Keine Weitergabe'] },
  },
  heart_rules: { HR_001: { grundgesetz: 'GG_001', name: 'Kostenbremse', description: 'Keine Kaeufe ohne Freigabe' } },
};

function json(status, value) {
  return { status, headers: { 'content-type': 'application/json; charset=utf-8' }, body: typeof value === 'string' ? value : JSON.stringify(value) };
}

export function startMakerFake(options = {}) {
  const protocol = {
    name: 'maker',
    defaultRoute: 'herz',
    route(req, url) {
      if (req.method === 'GET' && url.pathname === '/api/v1/heart/herz/') return 'herz';
      return null;
    },
    cors: (req) => openCors(req, { echoOrigin: true }),
    respond({ item }) {
      if (item.status) return json(item.status, item.body !== undefined ? item.body : { detail: `fake error ${item.status}` });
      return json(200, item.document ?? DEFAULT_POLICY);
    },
  };
  return startFakeServer(protocol, options);
}

if (import.meta.url === `file://${process.argv[1]}`) runAsProgram((opts) => startMakerFake(opts));
