// The real window: identity, icon, single instance, exit codes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { APP, BADICON_APP, launch, makeHome, startDisplay, findWindows, x11, waitFor, sleep } from './harness.mjs';

let display;
before(async () => {
  display = await startDisplay();
});
after(() => display?.stop());

async function startPrimary(home) {
  const app = launch(APP, { display: display.display, env: home.env });
  const [win] = await waitFor(() => {
    const w = findWindows(display.display, 'Morvik Desktop');
    return w.length ? w : null;
  }, { timeout: 20000, what: 'window "Morvik Desktop"' });
  return { app, win };
}

test('window "main" has its title, size and 128x128 icon', async () => {
  const home = makeHome('window');
  const { app, win } = await startPrimary(home);
  try {
    assert.equal(win.width, 1400);
    assert.equal(win.height, 900);
    await waitFor(() => x11(display.display, 'xprop', ['-id', win.id, '_NET_WM_ICON']).includes('Icon (128 x 128)'), {
      what: '128x128 icon',
    });
  } finally {
    app.kill('SIGKILL');
    home.cleanup();
  }
});

test('a second start hands over, exits 0 and only brings the window back', async () => {
  const home = makeHome('second');
  const { app, win } = await startPrimary(home);
  try {
    // The request is asked again until the window manager has taken it: one sent while the
    // manager is still taking the new window on is dropped.
    await waitFor(
      () => {
        if (x11(display.display, 'xprop', ['-id', win.id, 'WM_STATE']).includes('Iconic')) return true;
        x11(display.display, 'xdotool', ['windowminimize', String(Number(win.id))]);
        return false;
      },
      { interval: 500, what: 'minimised window' },
    );
    const t0 = Date.now();
    const second = launch(APP, { display: display.display, env: home.env, args: ['/tmp/some/project'] });
    const { code } = await second.exited;
    const took = Date.now() - t0;
    console.log(`second start handed over in ${took} ms`);
    assert.equal(code, 0);
    assert.ok(took < 3000, `second start took ${took} ms`);
    await waitFor(() => x11(display.display, 'xprop', ['-id', win.id, 'WM_STATE']).includes('Normal'), {
      timeout: 30000,
      what: 'restored window',
    });
    assert.equal(findWindows(display.display, 'Morvik Desktop').length, 1);
    assert.equal(app.exitCode, null, 'the running copy still runs');
  } finally {
    app.kill('SIGKILL');
    home.cleanup();
  }
});

test('six simultaneous starts leave exactly one running copy', async () => {
  const home = makeHome('six');
  const copies = Array.from({ length: 6 }, () => launch(APP, { display: display.display, env: home.env }));
  try {
    await waitFor(() => findWindows(display.display, 'Morvik Desktop').length === 1, { timeout: 20000, what: 'a window' });
    const ended = await Promise.race([
      Promise.all(copies.map((c) => Promise.race([c.exited, sleep(8000).then(() => null)]))),
    ]);
    const exited = ended.filter((e) => e !== null);
    assert.equal(exited.length, 5, 'five copies handed over');
    assert.ok(exited.every((e) => e.code === 0));
    await sleep(500);
    assert.equal(findWindows(display.display, 'Morvik Desktop').length, 1);
  } finally {
    for (const c of copies) c.kill('SIGKILL');
    home.cleanup();
  }
});

test('after kill -9 of the running copy the next start works', async () => {
  const home = makeHome('crash');
  const first = await startPrimary(home);
  first.app.kill('SIGKILL');
  await first.app.exited;
  await waitFor(() => findWindows(display.display, 'Morvik Desktop').length === 0, { what: 'window gone' });
  const again = await startPrimary(home);
  try {
    assert.equal(findWindows(display.display, 'Morvik Desktop').length, 1);
  } finally {
    again.app.kill('SIGKILL');
    home.cleanup();
  }
});

test('closing the window ends the process with exit code 0', async () => {
  const home = makeHome('close');
  const { app } = await startPrimary(home);
  try {
    // wmctrl finds the window through the manager's client list: a request sent before the
    // manager lists the window finds nothing, so it is sent again while the program runs.
    let closed = false;
    const exited = app.exited.then((r) => ((closed = true), r));
    for (let i = 0; i < 6 && !closed; i++) {
      x11(display.display, 'wmctrl', ['-c', 'Morvik Desktop']);
      await Promise.race([exited, sleep(5000)]);
    }
    const { code } = await Promise.race([exited, sleep(1000).then(() => ({ code: 'timeout' }))]);
    assert.equal(code, 0);
  } finally {
    app.kill('SIGKILL');
    home.cleanup();
  }
});

test('a window icon that does not decode ends start-up with 101', async () => {
  const home = makeHome('badicon');
  const app = launch(BADICON_APP, { display: display.display, env: home.env });
  try {
    const { code } = await Promise.race([app.exited, sleep(20000).then(() => ({ code: 'timeout' }))]);
    assert.equal(code, 101);
    assert.match(app.output, /^Icon laden fehlgeschlagen: \S.*$/m);
  } finally {
    app.kill('SIGKILL');
    home.cleanup();
  }
});
