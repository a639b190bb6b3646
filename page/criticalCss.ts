// The part of a built stylesheet that a given piece of markup needs: every
// rule that could match one of its elements, in the stylesheet's own order
// and inside the same layers, media and support queries. Put before the whole
// stylesheet, it draws that markup exactly as the whole one does, and the
// whole one, once loaded, changes nothing of it (its copies of these rules
// come later in the same layers).
//
// A style rule is kept unless one of its selectors' required classes (those
// outside functional pseudo-classes such as :not() or :where()) is used by no
// element of the markup; rules without classes, @property, @keyframes,
// @font-face and statements such as the layer order are always kept. That
// errs towards keeping a rule, never towards dropping one that matches.

interface Rule {
  prelude: string;
  // null for a statement ending in ";".
  body: string | null;
}

// Skips a string or comment starting at i; answers the index after it, or i.
function skipQuoted(css: string, i: number): number {
  const c = css[i];
  if (c === '"' || c === "'") {
    let j = i + 1;
    while (j < css.length && css[j] !== c) j += css[j] === "\\" ? 2 : 1;
    return j + 1;
  }
  if (c === "/" && css[i + 1] === "*") {
    const end = css.indexOf("*/", i + 2);
    return end < 0 ? css.length : end + 2;
  }
  return i;
}

function parseRules(css: string): Rule[] {
  const rules: Rule[] = [];
  let i = 0;
  let start = 0;
  let parens = 0;
  while (i < css.length) {
    const skipped = skipQuoted(css, i);
    if (skipped !== i) {
      // A comment between rules belongs to no rule.
      if (css[i] === "/" && css.slice(start, i).trim() === "") start = skipped;
      i = skipped;
      continue;
    }
    const c = css[i];
    if (c === "(") parens++;
    else if (c === ")") parens = Math.max(0, parens - 1);
    else if (parens === 0 && c === ";") {
      const prelude = css.slice(start, i).trim();
      if (prelude !== "") rules.push({ prelude, body: null });
      start = i + 1;
    } else if (parens === 0 && c === "{") {
      let depth = 1;
      let j = i + 1;
      while (j < css.length && depth > 0) {
        const after = skipQuoted(css, j);
        if (after !== j) {
          j = after;
          continue;
        }
        if (css[j] === "{") depth++;
        else if (css[j] === "}") depth--;
        j++;
      }
      rules.push({ prelude: css.slice(start, i).trim(), body: css.slice(i + 1, j - 1) });
      i = j;
      start = j;
      continue;
    }
    i++;
  }
  return rules;
}

function unescapeCss(text: string): string {
  return text.replace(/\\([0-9a-fA-F]{1,6}\s?|[\s\S])/g, (_whole, escaped: string) =>
    /^[0-9a-fA-F]/.test(escaped) && /^[0-9a-fA-F]{1,6}\s?$/.test(escaped)
      ? String.fromCodePoint(Number.parseInt(escaped.trim(), 16))
      : escaped,
  );
}

// The selector without strings and without the insides of functional
// pseudo-classes, split at its top-level commas.
function topLevelSelectors(prelude: string): string[] {
  const parts: string[] = [];
  let current = "";
  let parens = 0;
  for (let i = 0; i < prelude.length; ) {
    const skipped = skipQuoted(prelude, i);
    if (skipped !== i) {
      i = skipped;
      continue;
    }
    const c = prelude[i];
    if (c === "\\") {
      if (parens === 0) current += prelude.slice(i, i + 2);
      i += 2;
      continue;
    }
    if (c === "(" || c === "[") parens++;
    else if (c === ")" || c === "]") parens--;
    else if (c === "," && parens === 0) {
      parts.push(current);
      current = "";
    } else if (parens === 0) current += c;
    i++;
  }
  parts.push(current);
  return parts;
}

const CLASS_SELECTOR = /\.((?:\\[0-9a-fA-F]{1,6}\s?|\\[\s\S]|[\w\u00a0-\uffff-])+)/g;

function mayMatch(prelude: string, used: ReadonlySet<string>): boolean {
  return topLevelSelectors(prelude).some((selector) =>
    [...selector.matchAll(CLASS_SELECTOR)].every((match) => used.has(unescapeCss(match[1]))),
  );
}

const GROUPING_AT_RULES = /^@(layer|media|supports|container)\b/i;

function keep(rules: Rule[], used: ReadonlySet<string>): string {
  let out = "";
  for (const rule of rules) {
    if (rule.body === null) {
      out += `${rule.prelude};`;
    } else if (GROUPING_AT_RULES.test(rule.prelude)) {
      const inner = keep(parseRules(rule.body), used);
      if (inner !== "") out += `${rule.prelude}{${inner}}`;
    } else if (rule.prelude.startsWith("@") || mayMatch(rule.prelude, used)) {
      out += `${rule.prelude}{${rule.body}}`;
    }
  }
  return out;
}

export function criticalCss(css: string, usedClasses: Iterable<string>): string {
  return keep(parseRules(css), new Set(usedClasses));
}

const HTML_ENTITIES: Record<string, string> = { amp: "&", quot: '"', lt: "<", gt: ">", "#x27": "'", "#39": "'" };

// The class names of every element in a piece of markup as React writes it.
export function classesInMarkup(markup: string): Set<string> {
  const classes = new Set<string>();
  for (const match of markup.matchAll(/\sclass="([^"]*)"/g)) {
    const value = match[1].replace(/&(amp|quot|lt|gt|#x27|#39);/g, (_whole, name: string) => HTML_ENTITIES[name]);
    for (const name of value.split(/\s+/)) if (name !== "") classes.add(name);
  }
  return classes;
}
