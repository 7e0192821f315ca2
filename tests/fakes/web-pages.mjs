// Fake web site for the browser tools: fixed HTML pages on the machinery of
// provider-fake-core.mjs (loopback, ephemeral port, bounded bodies, idle
// stop, every request logged with its path and query).
//   /            a page with a title, an h1, buttons, inputs, links, images and
//                an element of class "error" (PAGE_COUNTS says how many of each)
//   /ohne-h1     a titled page with text and no h1
//   /knopf       a button that writes "geklickt" into #status when clicked
//   /echo        any query; a small page (the log shows what arrived)
// Anything else answers 404.
// As a program: node web-pages.mjs [--idle-ms ms] [--host 127.0.0.x].
import { runAsProgram, startFakeServer } from './provider-fake-core.mjs';

export const PAGE_COUNTS = { buttons: 2, inputs: 3, links: 4, images: 1, divs: 3 };
export const PAGE_TITLE = 'Morvik & Testseite';
export const PAGE_H1 = 'Willkommen bei Morvik';
export const PAGE_ERROR = 'Speichern fehlgeschlagen';

// a 1x1 transparent PNG
const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

const PAGES = {
  '/': `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Morvik &amp; Testseite</title></head><body>
<div><h1>Willkommen <em>bei</em> Morvik</h1></div>
<div><button>Eins</button><button>Zwei</button></div>
<div class="error">Speichern fehlgeschlagen</div>
<input name="a"><input name="b"><input type="checkbox">
<p><a href="/a">A</a> <a href="/b">B</a> <a href="/c">C</a> <a href="/d">D</a></p>
<img src="${PIXEL}" alt="Bild">
</body></html>`,
  '/ohne-h1': `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Ohne Ueberschrift</title></head><body>
<p>Nur ein Absatz mit Text.</p>
</body></html>`,
  '/knopf': `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Knopf</title></head><body>
<button id="los" onclick="document.getElementById('status').textContent = 'geklickt'">Los</button>
<p id="status">wartet</p>
</body></html>`,
  '/echo': '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Echo</title></head><body><p>angekommen</p></body></html>',
};

export async function startWebPages(options = {}) {
  return startFakeServer(
    {
      name: 'web-pages',
      defaultRoute: 'page',
      route: (req, url) => (Object.prototype.hasOwnProperty.call(PAGES, url.pathname) ? 'page' : null),
      cors: () => ({ allowed: true, headers: {} }),
      respond: ({ url }) => ({ status: 200, headers: { 'content-type': 'text/html; charset=utf-8' }, body: PAGES[url.pathname] }),
    },
    options,
  );
}

if (import.meta.url === `file://${process.argv[1]}`) runAsProgram(startWebPages);
