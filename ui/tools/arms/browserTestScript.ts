// The Node program of browser_test's generated test: opens the target in the
// browser, runs the given actions or the default steps, saves a full-page
// screenshot and prints what the page holds. Target, shot and browser settings
// go in as JSON literals, so no character in them ends their string; the
// actions are code by purpose and run as given.
import type { PlaywrightBrowser } from '../../platform/commandLines';

export const BROWSER_TEST_SCRIPT_NAME = '_morvik_browser_test.js';

export interface BrowserTestScript {
  target: string;
  shot: string;
  /** Statements run with `page` and `browser` in scope; empty: the default steps. */
  actions: string;
  browser: PlaywrightBrowser;
}

const DEFAULT_STEPS = `
    await page.waitForLoadState('networkidle');
    console.log('Page title:', await page.title());
    const bodyText = await page.textContent('body');
    console.log('Body length:', bodyText ? bodyText.length : 0);`;

/** A JavaScript string (or array) literal of the value; "<" escaped too, so "</script>" stays inert anywhere. */
function literal(value: unknown): string {
  return JSON.stringify(value).replace(/</g, '\\u003c').replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
}

export function browserTestScript(s: BrowserTestScript): string {
  return `const { chromium } = require('@playwright/test');
const { existsSync } = require('fs');

const TARGET = ${literal(s.target)};
const SHOT = ${literal(s.shot)};
const BROWSER = ${literal(s.browser.program)};
const BROWSER_ARGS = ${literal([...s.browser.args])};

(async () => {
  let browser;
  let page;
  try {
    const args = [...BROWSER_ARGS];
    if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
    const options = { headless: true, args };
    if (existsSync(BROWSER)) options.executablePath = BROWSER;
    browser = await chromium.launch(options);
    page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
    await page.goto(TARGET, { timeout: 15000, waitUntil: 'domcontentloaded' });
${s.actions ? `    {\n${s.actions}\n    }` : DEFAULT_STEPS}

    await page.screenshot({ path: SHOT, fullPage: true });
    console.log('Screenshot gespeichert: ' + SHOT);

    const info = await page.evaluate(() => {
      const h1 = document.querySelector('h1');
      const count = (selector) => document.querySelectorAll(selector).length;
      const errors = Array.from(document.querySelectorAll('.error, .alert-danger, [role="alert"]'))
        .map((e) => (e.textContent || '').trim())
        .filter((t) => t !== '');
      return {
        title: document.title,
        h1: h1 ? (h1.textContent || '').trim() : '(kein h1)',
        buttons: count('button'),
        inputs: count('input'),
        links: count('a'),
        images: count('img'),
        divs: count('div'),
        errors,
      };
    });
    console.log('=== SEITEN-ANALYSE ===');
    console.log('Titel:', info.title);
    console.log('H1:', info.h1);
    console.log('Buttons:', info.buttons);
    console.log('Inputs:', info.inputs);
    console.log('Links:', info.links);
    console.log('Bilder:', info.images);
    console.log('Divs:', info.divs);
    if (info.errors.length > 0) console.log('FEHLER auf der Seite:', info.errors.join(', '));
    else console.log('Keine sichtbaren Fehler auf der Seite');
    console.log('=== TEST BESTANDEN ===');
  } catch (err) {
    // Chromium now and then refuses to capture its own error page ("Unable to
    // capture screenshot") and takes it at the next try; a picture that cannot
    // be taken is left out, the failure itself is what the report shows.
    for (let attempt = 0; page && attempt < 3; attempt++) {
      try {
        await page.screenshot({ path: SHOT });
        break;
      } catch {
        // tried again
      }
    }
    console.error('TEST FEHLGESCHLAGEN:', err && err.message ? err.message : String(err));
    process.exitCode = 1;
  } finally {
    if (browser) await browser.close();
  }
})();
`;
}
