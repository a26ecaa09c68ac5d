import { describe, expect, it } from 'vitest';
import { MarkdownView, renderMarkdown } from './markdown';
import { visibleReply } from './reply';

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

// Replies as a model writes them, each with the constructs whose end is only
// known from what follows: fences, lists that go on after a blank line,
// paragraphs that become headings or tables, reference links, and text that
// is not ASCII (Cyrillic, a character beyond the BMP, split into its halves
// by some pieces).
const REPLIES: Record<string, string> = {
  headings:
    '# Резюме\n\nКоротко о главном.\nВторая строка.\n\n## Опыт\n\nТекст\n===\n\nЕщё\n---\n\n### Итог 🎯\nКонец.',
  fences:
    '```ts\nconst a = 1;\n\nconst b = 2;\n```\n\nПосле кода.\n\n~~~\nтильды\n~~~\n```\nне закрыт\n\n# не заголовок',
  'indented code':
    'Абзац\n\n    код с отступом\n\n    ещё код\n\nАбзац\n    не код\n\n- пункт\n\n      код в пункте\n',
  lists:
    '1. Первый\n\n2. Второй\n\n10. Десятый\n\n- а\n- б\n\n- в после пустой строки\n\n  продолжение пункта\n\nАбзац.\n\n* [ ] задача\n* [x] сделано\n  - вложенный\n    - глубже\n',
  links:
    'Смотрите [hh.ru](https://hh.ru/vacancy?id=1 "Вакансии") и <mailto:hr@example.com>, ' +
    'а также https://example.com/путь.\n\n[плохая](javascript:alert(1)) [файл](file:///etc/passwd)\n\n' +
    '[текст [в скобках]](https://a.example/(x))',
  'reference links': 'См. [сайт][1] и [ещё][вакансии].\n\n- [1]: не ссылка\n\n[1]: https://hh.ru\n[вакансии]: https://hh.ru/v "Список"\n\nКонец [1].',
  tables: 'Абзац перед\n| Навык | Уровень |\n|:--|--:|\n| SQL | **высокий** |\n| Python | средний |\nстрока таблицы\n\nПосле.',
  quotes: '> Цитата\nленивое продолжение\n\n> вторая\n> > вложенная\n\nТекст <b>жирный?</b> <script>alert(1)</script>\n\n<div>\n\nблок</div>\n\n![кот](https://e.example/c.png)',
  'think and markers': '<think>\nразмышляю\n</think>\n\nОтвет **полужирный** и _курсив_<|im_end|>\n\n<think>ещё',
  mixed:
    '## План 🚀\n\n1. **Резюме**: обновите\n   опыт.\n2. Письмо:\n   ```text\n   Здравствуйте!\n   ```\n3. Ссылки: [LinkedIn](https://linkedin.com)\n\n---\n\nГотово 👍\n\n' +
    '  \n\t\nПоследний абзац с `кодом` и ~~зачёркнутым~~.',
};

function fullRender(text: string): string {
  const div = document.createElement('div');
  div.innerHTML = renderMarkdown(text);
  return div.innerHTML;
}

describe('MarkdownView', () => {
  it.each(Object.entries(REPLIES))('shows a streamed reply (%s) as the whole render does, after every piece of every size', (_name, reply) => {
    const expected = new Map<number, string>();
    const expectedAt = (end: number) => {
      if (!expected.has(end)) expected.set(end, fullRender(visibleReply(reply.slice(0, end))));
      return expected.get(end)!;
    };
    for (let size = 1; size <= reply.length; size++) {
      const root = document.createElement('div');
      const view = new MarkdownView(root);
      for (let end = Math.min(size, reply.length); ; end = Math.min(end + size, reply.length)) {
        view.show(visibleReply(reply.slice(0, end)));
        if (root.innerHTML !== expectedAt(end)) {
          expect({ size, end, html: root.innerHTML }).toEqual({ size, end, html: expectedAt(end) });
        }
        if (end === reply.length) break;
      }
    }
  });

  it('puts a finished block in the page once, and redoes only the block still growing', () => {
    const root = document.createElement('div');
    const view = new MarkdownView(root);
    let text = '# Заголовок\n\nПервый абзац.\n\n';
    view.show(text);
    const heading = root.querySelector('h1');
    for (let i = 0; i < 200; i++) {
      text += `Строка ${i} `;
      view.show(text);
    }
    text += '\n\n- пункт\n';
    view.show(text);
    expect(root.querySelector('h1')).toBe(heading);
    const paragraphs = root.querySelectorAll('p');
    view.show(text + '- ещё пункт\n');
    expect(root.querySelectorAll('p')[1]).toBe(paragraphs[1]);
    expect(root.innerHTML).toBe(fullRender(text + '- ещё пункт\n'));
  });

  it('starts again when the text changes before its end', () => {
    const root = document.createElement('div');
    const view = new MarkdownView(root);
    view.show('# Один\n\nдва\n\nтри');
    view.show('# Другой\n\nтекст');
    expect(root.innerHTML).toBe(fullRender('# Другой\n\nтекст'));
    view.show('');
    expect(root.innerHTML).toBe('');
  });

  it('sanitises every block it shows', () => {
    const root = document.createElement('div');
    const view = new MarkdownView(root);
    let text = '';
    for (const piece of ['Привет <scr', 'ipt>alert(1)</script>\n\n', '[x](javascript:alert(1))\n\n', '<img src=x onerror=alert(1)>']) {
      text += piece;
      view.show(text);
      expect(root.querySelector('script, img')).toBeNull();
      for (const a of root.querySelectorAll('a')) expect(a.hasAttribute('href')).toBe(false);
    }
  });
});
