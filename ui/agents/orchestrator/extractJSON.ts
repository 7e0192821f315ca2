// Reading the JSON part of an assistant's answer: the whole answer, else its
// first fenced code block, else the first balanced brace pair that parses.

const FENCED_BLOCK = /```(?:json)?\s*([\s\S]*?)\s*```/;

function tryParse(text: string): { value: unknown } | null {
  try {
    return { value: JSON.parse(text) };
  } catch {
    return null;
  }
}

/**
 * The first object found by counting braces; braces inside strings count like
 * any other, and a closing brace before any opening one sends the depth below
 * zero, where no start is taken.
 */
function firstBracedObject(text: string): { value: unknown } | null {
  let depth = 0;
  let start = -1;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '{') {
      if (depth === 0) start = i;
      depth++;
    } else if (ch === '}') {
      depth--;
      if (depth === 0 && start >= 0) {
        const found = tryParse(text.slice(start, i + 1));
        if (found) return found;
        start = -1;
      }
    }
  }
  return null;
}

/** The first JSON value found in an answer, or null. */
export function extractJSON(text: string): unknown {
  const whole = tryParse(text);
  if (whole) return whole.value;
  const fenced = FENCED_BLOCK.exec(text);
  if (fenced) {
    const body = tryParse(fenced[1].trim());
    if (body) return body.value;
  }
  return firstBracedObject(text)?.value ?? null;
}
