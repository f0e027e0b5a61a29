// Keeps only the woff2 sources of @font-face rules, so the page's build
// output carries one font format (every engine that shows it reads woff2).

const SRC_DECL = /src\s*:\s*([^;}]*)(;?)/g;

function splitSources(list: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let quote = '';
  let start = 0;
  for (let i = 0; i < list.length; i++) {
    const c = list[i];
    if (quote) {
      if (c === quote) quote = '';
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === '(') {
      depth++;
    } else if (c === ')') {
      depth--;
    } else if (c === ',' && depth === 0) {
      out.push(list.slice(start, i).trim());
      start = i + 1;
    }
  }
  out.push(list.slice(start).trim());
  return out.filter((s) => s.length > 0);
}

function rewriteFontFace(block: string): string {
  return block.replace(SRC_DECL, (decl, list: string) => {
    const woff2 = splitSources(list).filter((s) => /format\(\s*["']?woff2["']?\s*\)/.test(s));
    return woff2.length > 0 ? `src: ${woff2.join(', ')};` : '';
  });
}

export function keepWoff2Only(css: string): string {
  return css.replace(/@font-face\s*{[^}]*}/g, rewriteFontFace);
}

// Vite plugin applying keepWoff2Only to the font packages' style sheets.
export function woff2Only() {
  return {
    name: 'orvo-woff2-only',
    enforce: 'pre' as const,
    transform(code: string, id: string) {
      if (!/\.css(\?|$)/.test(id)) return null;
      if (!/[\\/](@mdi[\\/]font|@fontsource[\\/])/.test(id) && !/[\\/]src[\\/]styles[\\/]/.test(id)) return null;
      return { code: keepWoff2Only(code), map: null };
    },
  };
}
