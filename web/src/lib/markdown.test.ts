import { describe, expect, it } from 'vitest';
import { renderMarkdown } from './markdown';

function dom(md: string): HTMLElement {
  const div = document.createElement('div');
  div.innerHTML = renderMarkdown(md);
  return div;
}

describe('renderMarkdown', () => {
  it('renders the usual Markdown', () => {
    const d = dom('# Заголовок\n\n**жирный** и `код`\n\n```ts\nconst x = 1;\n```\n\n- один\n- два');
    expect(d.querySelector('h1')?.textContent).toBe('Заголовок');
    expect(d.querySelector('strong')?.textContent).toBe('жирный');
    expect(d.querySelector('p code')?.textContent).toBe('код');
    expect(d.querySelector('pre code')?.className).toBe('language-ts');
    expect(d.querySelectorAll('li')).toHaveLength(2);
  });

  it('shows raw HTML from the model as text', () => {
    const d = dom('Привет <script>alert(1)</script> <img src=x onerror=alert(1)> <b onclick="x()">b</b>');
    expect(d.querySelector('script, img, b')).toBeNull();
    expect(d.textContent).toContain('<script>alert(1)</script>');
    for (const el of d.querySelectorAll('*')) {
      expect(Array.from(el.attributes).filter((a) => a.name.startsWith('on'))).toEqual([]);
    }
  });

  it('drops images and dangerous link targets', () => {
    const d = dom('![кот](https://example.com/cat.png) [плохо](javascript:alert(1)) [файл](file:///etc/passwd)');
    expect(d.querySelector('img')).toBeNull();
    expect(d.textContent).toContain('кот');
    for (const a of d.querySelectorAll('a')) expect(a.hasAttribute('href')).toBe(false);
  });

  it('marks web and mail links to be opened outside', () => {
    const d = dom('[сайт](https://hh.ru/vacancy) <mailto:hr@example.com> http://example.com');
    const links = Array.from(d.querySelectorAll('a'));
    expect(links.map((a) => a.getAttribute('href'))).toEqual(['https://hh.ru/vacancy', 'mailto:hr@example.com', 'http://example.com']);
    for (const a of links) expect(a.getAttribute('data-external')).toBe('true');
  });
});
