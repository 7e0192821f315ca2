// The PDF text extractor (pdfjs-dist, bundled). Its worker is served from the
// app's own origin; in tests under Node the library runs its worker inline.
export interface PdfDocumentText {
  numPages: number;
  pageText(page: number): Promise<string[]>;
  destroy(): Promise<void>;
}

type PdfJs = typeof import('pdfjs-dist/legacy/build/pdf.mjs');

let loading: Promise<PdfJs> | null = null;

async function loadPdfJs(): Promise<PdfJs> {
  const pdfjs = await import('pdfjs-dist/legacy/build/pdf.mjs');
  if (typeof window !== 'undefined' && typeof Worker !== 'undefined' && !pdfjs.GlobalWorkerOptions.workerSrc) {
    const worker = await import('pdfjs-dist/legacy/build/pdf.worker.mjs?url');
    pdfjs.GlobalWorkerOptions.workerSrc = worker.default;
  }
  return pdfjs;
}

/** Opens a PDF from its bytes; the library is loaded on first use and kept. */
export async function openPdf(bytes: Uint8Array): Promise<PdfDocumentText> {
  loading ??= loadPdfJs();
  const pdfjs = await loading;
  const doc = await pdfjs.getDocument({ data: bytes, isEvalSupported: false, useSystemFonts: false }).promise;
  return {
    numPages: doc.numPages,
    pageText: async (n) => {
      const page = await doc.getPage(n);
      const content = await page.getTextContent();
      return content.items.map((item) => ('str' in item ? item.str : ''));
    },
    destroy: () => doc.destroy(),
  };
}
