import { describe, expect, it } from 'vitest';
import { isThinking, ReplyStream, visibleReply } from './reply';

describe('ReplyStream', () => {
  it('joins the pieces while open and ignores them otherwise', () => {
    const s = new ReplyStream();
    expect(s.push('lost')).toBe(false);
    s.start();
    for (const p of ['При', 'вет', 42, '', null, ', мир']) s.push(p);
    expect(s.text).toBe('Привет, мир');
    expect(s.finish()).toBe('Привет, мир');
    expect(s.push('late')).toBe(false);
    expect(s.text).toBe('Привет, мир');
  });

  it('takes the command result as the whole reply', () => {
    const s = new ReplyStream();
    s.start();
    s.push('Прив');
    expect(s.finish('Привет!')).toBe('Привет!');
    s.start();
    expect(s.text).toBe('');
    expect(s.finish('')).toBe('');
  });
});

describe('visibleReply', () => {
  it.each([
    ['<think>\n\n</think>\n\nОтвет', 'Ответ'],
    ['До<think>скрыто</think> после', 'До после'],
    ['Ответ<think>ещё думаю', 'Ответ'],
    ['Текст<|im_end|>', 'Текст'],
    ['a < b and c > d', 'a < b and c > d'],
    ['😀<think>🤔</think>😀<think>🤔', '😀😀'],
  ])('%j -> %j', (input, out) => {
    expect(visibleReply(input)).toBe(out);
  });

  it('knows when the model is still thinking', () => {
    expect(isThinking('<think>размышляю')).toBe(true);
    expect(isThinking('<think>x</think>Ответ')).toBe(false);
    expect(isThinking('Ответ')).toBe(false);
  });
});
