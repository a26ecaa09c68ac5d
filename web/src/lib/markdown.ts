// Answers render as Markdown. The model's text is never trusted as HTML:
// raw HTML in it is shown as text, images become their alt text, and the
// result passes DOMPurify with a short list of tags. Links keep only web
// and mail addresses; the page opens them through the native side.
import DOMPurify from 'dompurify';
import { Marked, type Token } from 'marked';

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const marked = new Marked({
  gfm: true,
  breaks: true,
  async: false,
  renderer: {
    html({ text }) {
      return escapeHtml(text);
    },
    image({ text }) {
      return escapeHtml(text);
    },
  },
});

const ALLOWED_TAGS = [
  'a', 'b', 'blockquote', 'br', 'code', 'del', 'em', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i',
  'li', 'ol', 'p', 'pre', 's', 'strong', 'table', 'tbody', 'td', 'th', 'thead', 'tr', 'ul', 'input',
];
const ALLOWED_ATTR = ['href', 'title', 'class', 'start', 'align', 'type', 'checked', 'disabled'];

export function isOpenableLink(href: string): boolean {
  return /^(https?:\/\/|mailto:)/i.test(href.trim());
}

let hooked = false;
function purifier() {
  if (!hooked) {
    DOMPurify.addHook('afterSanitizeAttributes', (node) => {
      if (node.tagName === 'A') {
        const href = node.getAttribute('href') ?? '';
        if (isOpenableLink(href)) {
          node.setAttribute('data-external', 'true');
          node.setAttribute('rel', 'noopener noreferrer');
        } else {
          node.removeAttribute('href');
        }
      }
      if (node.tagName === 'INPUT' && node.getAttribute('type') !== 'checkbox') node.remove();
      if (node.hasAttribute('class') && !/^language-[\w+-]+$/.test(node.getAttribute('class') ?? '')) {
        node.removeAttribute('class');
      }
    });
    hooked = true;
  }
  return DOMPurify;
}

function sanitize(html: string): string {
  return purifier().sanitize(html, { ALLOWED_TAGS, ALLOWED_ATTR, ALLOW_DATA_ATTR: false });
}

export function renderMarkdown(text: string): string {
  return sanitize(marked.parse(text) as string);
}

// A link reference definition ("[x]: url") changes links anywhere in the
// text, before it too: a text that may hold one is rendered whole.
function mayDefineLinks(text: string, from: number): boolean {
  return text.indexOf(']:', Math.max(0, from - 1)) >= 0;
}

// Blocks that nothing after them can change once the next block has begun.
function endsForGood(t: Token): boolean {
  return t.type === 'heading' || t.type === 'hr' || (t.type === 'code' && /^ {0,3}(`{3}|~{3})/.test(t.raw));
}

// True when the text before `at` ends with a blank line (and spaces).
function blankLineBefore(src: string, at: number): boolean {
  let i = at;
  for (let lines = 0; lines < 2; lines++) {
    while (i > 0 && (src[i - 1] === ' ' || src[i - 1] === '\t')) i--;
    if (i === 0 || src[i - 1] !== '\n') return false;
    i--;
  }
  return true;
}

// How many of `tokens` (the blocks of `src`, in order) are finished: what
// more text can add only changes the blocks after them. A block counts as
// begun for good once its first line is whole, and only where a blank line
// (or a heading, a rule, a closed code fence) stands before it: a list goes
// on after a blank line ("1. a" + "\n\n2" may become a second item), a
// paragraph's next line may turn it into a heading or a table.
function finishedCount(tokens: Token[], src: string): number {
  let offset = 0;
  const starts: number[] = [];
  for (const t of tokens) {
    starts.push(offset);
    offset += t.raw.length;
  }
  if (offset !== src.length) return 0;
  for (let i = tokens.length - 1; i > 0; i--) {
    if (tokens[i].type === 'space' || src.indexOf('\n', starts[i]) < 0) continue;
    let prev = i - 1;
    while (prev >= 0 && tokens[prev].type === 'space') prev--;
    if (prev < 0) return 0;
    if (blankLineBefore(src, starts[i]) || endsForGood(tokens[prev])) return i;
  }
  return 0;
}

// Renders a text that grows at its end (a streamed reply) into `root`, so
// that the root's content is always what renderMarkdown gives for the whole
// text. Finished blocks are rendered, sanitised and put in the page once;
// each call redoes only the blocks after them.
export class MarkdownView {
  private shown: string | null = null;
  // The text of the blocks that are in the page for good.
  private done = '';
  // The nodes of the blocks after them.
  private tail: ChildNode[] = [];

  constructor(private readonly root: HTMLElement) {}

  show(text: string): void {
    if (text === this.shown) return;
    this.shown = text;
    if (!text.startsWith(this.done) || mayDefineLinks(text, this.done.length)) {
      this.root.textContent = '';
      this.done = '';
      this.tail = [];
      if (mayDefineLinks(text, 0)) {
        this.tail = this.insert(renderMarkdown(text));
        return;
      }
    }
    for (const n of this.tail) n.remove();
    const src = text.slice(this.done.length);
    const tokens = marked.lexer(src);
    const finished = finishedCount(tokens, src);
    if (finished > 0) {
      const blocks = tokens.slice(0, finished);
      this.insert(sanitize(marked.parser(blocks)));
      this.done += blocks.map((t) => t.raw).join('');
    }
    this.tail = this.insert(sanitize(marked.parser(tokens.slice(finished))));
  }

  // Appends the nodes of `html`; gives them.
  private insert(html: string): ChildNode[] {
    const before = this.root.childNodes.length;
    this.root.insertAdjacentHTML('beforeend', html);
    const added: ChildNode[] = [];
    for (let n = this.root.lastChild, k = this.root.childNodes.length - before; n && k > 0; n = n.previousSibling, k--)
      added.push(n);
    return added.reverse();
  }
}
