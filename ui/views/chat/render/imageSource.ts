// Images in an answer are shown only when their bytes are already here: a
// data: or blob: address, or a file of the app's own origin. Any other address
// would be fetched the moment the answer is shown, without a click, and could
// carry out what the assistant read (a prompt-injected answer can put it into
// the address); such an image is shown as a link to its address instead.

/** True when an image with this source may be shown as an image. */
export function isInlineImageSource(src: string, base: string = window.location.href): boolean {
  const source = src.trim();
  if (/^(data|blob):/i.test(source)) return true;
  try {
    const url = new URL(source, base);
    const page = new URL(base);
    return url.protocol === page.protocol && url.host === page.host;
  } catch {
    return false;
  }
}
