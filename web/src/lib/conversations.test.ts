import { describe, expect, it } from 'vitest';
import {
  appendMessage,
  chatTurns,
  createConversation,
  DEFAULT_TITLE,
  deleteConversation,
  emptyDoc,
  FORMAT,
  parseConversations,
  recentTurns,
  renameConversation,
  serializeConversations,
  setAssistant,
  titleFrom,
  VERSION,
  type ConversationsDoc,
} from './conversations';

function sample(): ConversationsDoc {
  let doc = createConversation(emptyDoc(), 'a', 1);
  doc = createConversation(doc, 'b', 2, 'interview');
  doc = appendMessage(doc, 'b', { id: 'm1', role: 'user', content: 'Как пройти собеседование?', createdAt: 3 }, 3);
  return doc;
}

describe('conversations file', () => {
  it('round-trips through its own format', () => {
    const doc = sample();
    const text = serializeConversations(doc);
    expect(JSON.parse(text)).toMatchObject({ format: FORMAT, version: VERSION, activeId: 'b' });
    expect(parseConversations(text)).toEqual({ kind: 'ok', doc, dropped: 0 });
  });

  it.each(['', '   \n'])('reads an empty file as a fresh start: %j', (text) => {
    expect(parseConversations(text)).toEqual({ kind: 'empty', doc: emptyDoc() });
  });

  it.each([
    ['not JSON', '{"format": "velmora-conv'],
    ['a bare array', '[]'],
    ['another format', JSON.stringify({ format: 'other', version: 1, conversations: [] })],
    ['no version', JSON.stringify({ format: FORMAT, conversations: [] })],
    ['a newer version', JSON.stringify({ format: FORMAT, version: VERSION + 1, conversations: [] })],
    ['a version without a migration', JSON.stringify({ format: FORMAT, version: 0, conversations: [] })],
    ['no list', JSON.stringify({ format: FORMAT, version: VERSION, conversations: {} })],
  ])('treats %s as damaged and starts fresh', (_what, text) => {
    const result = parseConversations(text);
    expect(result.kind).toBe('damaged');
    expect(result.doc).toEqual(emptyDoc());
  });

  it('keeps what it can read and counts what it drops', () => {
    const text = JSON.stringify({
      format: FORMAT,
      version: VERSION,
      activeId: 'gone',
      conversations: [
        { id: 'x', title: '', messages: [{ id: '1', role: 'user', content: 'hi' }, { id: '2', role: 'tool', content: 'x' }, 5] },
        { id: 'x', title: 'duplicate id', messages: [] },
        { title: 'no id', messages: [] },
        { id: 'y', title: 'Y', assistantId: 'unknown-mode', messages: [] },
      ],
    });
    const result = parseConversations(text);
    expect(result.kind).toBe('ok');
    if (result.kind !== 'ok') return;
    expect(result.dropped).toBe(4);
    expect(result.doc.conversations.map((c) => c.id)).toEqual(['x', 'y']);
    expect(result.doc.conversations[0].title).toBe(DEFAULT_TITLE);
    expect(result.doc.conversations[0].messages).toEqual([{ id: '1', role: 'user', content: 'hi', createdAt: 0 }]);
    expect(result.doc.conversations[1].assistantId).toBeUndefined();
    // An active id that names no conversation falls back to the first.
    expect(result.doc.activeId).toBe('x');
  });
});

describe('conversation edits', () => {
  it('names a conversation after its first question and moves it up', () => {
    let doc = sample();
    expect(doc.conversations.map((c) => c.id)).toEqual(['b', 'a']);
    expect(doc.conversations[0].title).toBe('Как пройти собеседование?');
    doc = appendMessage(doc, 'a', { id: 'm2', role: 'user', content: 'Первый вопрос', createdAt: 4 }, 4);
    expect(doc.conversations.map((c) => c.id)).toEqual(['a', 'b']);
    doc = appendMessage(doc, 'a', { id: 'm3', role: 'user', content: 'Второй вопрос', createdAt: 5 }, 5);
    expect(doc.conversations[0].title).toBe('Первый вопрос');
  });

  it('keeps a title the user chose', () => {
    let doc = renameConversation(createConversation(emptyDoc(), 'a', 1), 'a', '  Резюме  ', 2);
    expect(doc.conversations[0]).toMatchObject({ title: 'Резюме', titleEdited: true });
    doc = appendMessage(doc, 'a', { id: 'm', role: 'user', content: 'Вопрос', createdAt: 3 }, 3);
    expect(doc.conversations[0].title).toBe('Резюме');
    expect(renameConversation(doc, 'a', '   ', 4)).toBe(doc);
  });

  it('shortens long titles by characters', () => {
    const t = titleFrom('я'.repeat(100));
    expect(Array.from(t)).toHaveLength(48);
    expect(t.endsWith('…')).toBe(true);
    expect(titleFrom(' \n ')).toBe(DEFAULT_TITLE);
  });

  it('never cuts a title inside a surrogate pair', () => {
    // An emoji (two UTF-16 units) lands on every unit position of the cut.
    for (let lead = 0; lead < 52; lead++) {
      const t = titleFrom('я'.repeat(lead) + '😀'.repeat(60));
      expect(t, JSON.stringify(t)).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
      expect(Array.from(t)).toHaveLength(48);
      expect(t).toBe('я'.repeat(Math.min(lead, 47)) + '😀'.repeat(Math.max(47 - lead, 0)) + '…');
    }
  });

  it('opens the neighbour when the open conversation is deleted', () => {
    let doc = createConversation(createConversation(createConversation(emptyDoc(), 'a', 1), 'b', 2), 'c', 3);
    doc = { ...doc, activeId: 'b' };
    doc = deleteConversation(doc, 'b');
    expect(doc.activeId).toBe('a');
    doc = deleteConversation(doc, 'a');
    expect(doc.activeId).toBe('c');
    doc = deleteConversation(doc, 'c');
    expect(doc).toEqual(emptyDoc());
  });

  it('sets and clears the assistant mode', () => {
    let doc = setAssistant(sample(), 'b', 'career', 9);
    expect(doc.conversations[0].assistantId).toBe('career');
    doc = setAssistant(doc, 'b', null, 10);
    expect('assistantId' in doc.conversations[0]).toBe(false);
  });

  it('sends turns without failed or empty replies and without reasoning', () => {
    expect(
      chatTurns([
        { id: '1', role: 'user', content: 'q1', createdAt: 0 },
        { id: '2', role: 'assistant', content: '', createdAt: 0, error: 'boom' },
        { id: '3', role: 'assistant', content: '<think>hmm</think>\nОтвет', createdAt: 0 },
        { id: '4', role: 'assistant', content: '', createdAt: 0, stopped: true },
        { id: '5', role: 'user', content: 'q2', createdAt: 0 },
      ]),
    ).toEqual([
      { role: 'user', content: 'q1' },
      { role: 'assistant', content: 'Ответ' },
      { role: 'user', content: 'q2' },
    ]);
  });

  it('sends the last question and the exchange it follows up, then as many older turns as fit the history budget', () => {
    const t = (role: string, content: string) => ({ role, content });
    const x = (n: number) => 'ы'.repeat(n);
    const cases: { name: string; turns: { role: string; content: string }[]; budget?: number; kept: number }[] = [
      { name: 'a short history goes whole', turns: [t('user', 'a'), t('assistant', 'b'), t('user', 'c')], kept: 3 },
      {
        name: 'older turns beyond the budget stay out',
        turns: [t('user', x(4)), t('assistant', x(4)), t('user', x(4)), t('assistant', x(2)), t('user', 'last')],
        budget: 10,
        kept: 4,
      },
      {
        name: 'an older turn that does not fit ends the history, however short the ones before it',
        turns: [t('user', 'a'), t('assistant', x(12)), t('user', 'b'), t('assistant', 'c'), t('user', 'last')],
        budget: 10,
        kept: 3,
      },
      {
        name: 'the last question goes whole, however long',
        turns: [t('user', 'q'), t('assistant', 'r'), t('user', x(50))],
        budget: 10,
        kept: 3,
      },
      {
        name: 'a long answer being followed up goes with its question, however long',
        turns: [t('user', 'a'), t('assistant', 'b'), t('user', 'letter?'), t('assistant', x(50)), t('user', 'shorter')],
        budget: 10,
        kept: 3,
      },
      {
        name: 'a long question whose answer is followed up goes too',
        turns: [t('user', x(50)), t('assistant', 'r'), t('user', 'more')],
        budget: 10,
        kept: 3,
      },
      {
        name: 'the exchange followed up counts against the budget of the older turns',
        turns: [t('user', x(5)), t('assistant', x(5)), t('user', x(3)), t('assistant', x(3)), t('user', 'last')],
        budget: 10,
        kept: 3,
      },
      {
        name: 'a stopped or several-part answer is followed up whole',
        turns: [t('user', 'a'), t('user', 'q'), t('assistant', x(20)), t('assistant', x(20)), t('user', 'last')],
        budget: 10,
        kept: 4,
      },
      {
        name: 'an unanswered earlier question is an older turn: only within the budget',
        turns: [t('user', x(11)), t('user', x(50))],
        budget: 10,
        kept: 1,
      },
      {
        name: 'without a question only the budget counts',
        turns: [t('assistant', x(8)), t('assistant', x(3))],
        budget: 10,
        kept: 1,
      },
      {
        name: 'about 4,000 characters by default',
        turns: [t('user', x(999)), t('assistant', 'a'), t('user', x(2000)), t('assistant', x(1000)), t('user', 'q')],
        kept: 5,
      },
      {
        name: 'and no more',
        turns: [t('user', x(1000)), t('assistant', 'a'), t('user', x(2000)), t('assistant', x(1000)), t('user', 'q')],
        kept: 4,
      },
      {
        name: 'a 4,200-character letter and its request go with "make it shorter"',
        turns: [
          t('user', 'Как начать?'),
          t('assistant', 'С резюме.'),
          t('user', 'Напишите сопроводительное письмо'),
          t('assistant', x(4200)),
          t('user', 'Сделайте его короче'),
        ],
        kept: 3,
      },
    ];
    for (const c of cases) {
      const sent = c.budget === undefined ? recentTurns(c.turns) : recentTurns(c.turns, c.budget);
      expect.soft(sent, c.name).toEqual(c.turns.slice(c.turns.length - c.kept));
    }
  });
});
