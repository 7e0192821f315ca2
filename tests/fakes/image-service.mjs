// Fake of the two image services, on the machinery of provider-fake-core.mjs
// (loopback, ephemeral port, bounded bodies, idle stop), each request logged
// with its method, path, headers and JSON body.
//   POST /v1/images/generations (OpenAI, route "openai") answers {data: [{url}]}
//     with the address of the picture this fake serves;
//   POST /v1/generation/stable-diffusion-xl-1024-v1-0/text-to-image (Stability AI,
//     route "stability") answers {artifacts: [{base64}]} of that picture;
//   GET /images/generated.png (route "picture") serves the picture, FAKE_PNG.
// An item {status, body} answers that status instead (an object as JSON, a
// string as text), {body} a 200 with that body, {raw} those bytes.
// It answers no cross-origin headers: a page reaches it only where its origin
// is exempted from the check.
// As a program: node image-service.mjs [--host 127.0.0.2] [--idle-ms ms].
import { runAsProgram, startFakeServer } from './provider-fake-core.mjs';

export const OPENAI_PATH = '/v1/images/generations';
export const STABILITY_PATH = '/v1/generation/stable-diffusion-xl-1024-v1-0/text-to-image';
export const PICTURE_PATH = '/images/generated.png';

/** An 8 x 6 PNG filled with #ff8800. */
export const FAKE_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAgAAAAGCAIAAABxZ0isAAAAE0lEQVR4nGP838GAFTBhF6aPBADnJQGTzo1WmAAAAABJRU5ErkJggg==',
  'base64',
);

function json(status, value) {
  return { status, headers: { 'content-type': 'application/json; charset=utf-8' }, body: typeof value === 'string' ? value : JSON.stringify(value) };
}

function route(req, url) {
  if (req.method === 'POST' && url.pathname === OPENAI_PATH) return 'openai';
  if (req.method === 'POST' && url.pathname === STABILITY_PATH) return 'stability';
  if (req.method === 'GET' && url.pathname === PICTURE_PATH) return 'picture';
  return null;
}

export async function startImageServiceFake(options = {}) {
  const fake = await startFakeServer(
    {
      name: 'image-service',
      defaultRoute: 'openai',
      route,
      cors: () => ({ allowed: true, headers: {} }),
      respond({ route: name, item }) {
        if (item.status) return json(item.status, item.body ?? { error: { message: `fake error ${item.status}` } });
        if (item.body !== undefined) return json(200, item.body);
        if (name === 'picture') return { status: 200, headers: { 'content-type': 'image/png' }, body: FAKE_PNG };
        if (name === 'stability') return json(200, { artifacts: [{ base64: FAKE_PNG.toString('base64'), finishReason: 'SUCCESS', seed: 1 }] });
        return json(200, { created: 1, data: [{ url: `${fake.url}${PICTURE_PATH}`, revised_prompt: 'fake' }] });
      },
    },
    options,
  );
  return fake;
}

if (import.meta.url === `file://${process.argv[1]}`) runAsProgram(startImageServiceFake);
