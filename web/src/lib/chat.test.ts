import { describe, expect, it } from 'vitest';
import { ChatController, MAX_TOKENS, type ChatApi } from './chat';
import { FORMAT, parseConversations, serializeConversations, VERSION, type StoredMessage } from './conversations';

interface Call {
  command: string;
  args: Record<string, unknown>;
}

// A native side in miniature: records calls, answers `generate` when told.
function fakeNative(stored: string | Error = '') {
  const calls: Call[] = [];
  const handlers = new Map<string, (p: unknown) => void>();
  let finishGenerate: ((v: unknown) => void) | null = null;
  let failGenerate: ((e: unknown) => void) | null = null;
  const saves: string[] = [];
  const api: ChatApi = {
    now: () => 1000,
    async invoke<T>(command: string, args: Record<string, unknown> = {}) {
      calls.push({ command, args });
      switch (command) {
        case 'load_conversations':
          if (stored instanceof Error) throw stored.message;
          return stored as T;
        case 'save_conversations':
          saves.push(args.data as string);
          return null as T;
        case 'cancel_generation':
          return null as T;
        case 'generate':
          return new Promise<T>((resolve, reject) => {
            finishGenerate = resolve as (v: unknown) => void;
            failGenerate = reject;
          });
        default:
          throw `unknown command ${command}`;
      }
    },
    async listen<T>(event: string, handler: (p: T) => void) {
      handlers.set(event, handler as (p: unknown) => void);
      return () => handlers.delete(event);
    },
  };
  return {
    api,
    calls,
    saves,
    token: (piece: string) => handlers.get('generation-token')?.(piece),
    finish: (v: unknown) => finishGenerate?.(v),
    fail: (e: unknown) => failGenerate?.(e),
    generateCalls: () => calls.filter((c) => c.command === 'generate'),
  };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

async function started(stored: string | Error = '') {
  const native = fakeNative(stored);
  const chat = new ChatController(native.api, 5);
  await chat.init();
  return { native, chat };
}

function lastConversation(chat: ChatController) {
  return chat.snapshot().doc.conversations[0];
}

describe('ChatController', () => {
  it('streams a reply, then keeps the command result and saves at once', async () => {
    const { native, chat } = await started();
    const sent = chat.send('Помоги с резюме');
    await tick();
    expect(chat.snapshot().generation).toMatchObject({ text: '' });
    native.token('Кон');
    native.token('ечно');
    expect(chat.snapshot().generation?.text).toBe('Конечно');

    const [call] = native.generateCalls();
    expect(call.args).toMatchObject({ messages: [{ role: 'user', content: 'Помоги с резюме' }], maxTokens: MAX_TOKENS });
    expect(typeof call.args.seed).toBe('number');
    expect('assistantId' in call.args).toBe(false);

    native.finish('Конечно!');
    await sent;
    await chat.flush();
    expect(chat.snapshot().generation).toBeNull();
    const conv = lastConversation(chat);
    expect(conv.title).toBe('Помоги с резюме');
    expect(conv.messages.map((m) => [m.role, m.content])).toEqual([
      ['user', 'Помоги с резюме'],
      ['assistant', 'Конечно!'],
    ]);
    const saved = parseConversations(native.saves.at(-1)!);
    expect(saved.kind).toBe('ok');
    expect(saved.doc.conversations[0].messages[1].content).toBe('Конечно!');
    // Pieces after the end belong to no reply.
    native.token('поздно');
    expect(lastConversation(chat).messages[1].content).toBe('Конечно!');
  });

  it('follows every piece but tells the view once per frame', async () => {
    const native = fakeNative();
    const frames: (() => void)[] = [];
    native.api.nextFrame = (draw) => frames.push(draw);
    const chat = new ChatController(native.api, 5);
    await chat.init();
    const sent = chat.send('Длинный ответ');
    await tick();
    let told = 0;
    chat.subscribe(() => ++told);
    for (let i = 0; i < 1000; i++) native.token('Строка.\n');
    expect(chat.snapshot().generation?.text).toBe('Строка.\n'.repeat(1000));
    expect(told).toBe(0);
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(told).toBe(1);
    native.token('Ещё');
    expect(frames).toHaveLength(1);
    native.finish('Строка.\n'.repeat(1000) + 'Ещё');
    await sent;
    expect(chat.snapshot().generation).toBeNull();
  });

  it('sends the assistant mode of the conversation and one reply at a time', async () => {
    const { native, chat } = await started();
    const id = chat.newConversation();
    chat.setAssistant(id, 'interview');
    const sent = chat.send('Начнём');
    await tick();
    await chat.send('второй вопрос во время ответа');
    expect(native.generateCalls()).toHaveLength(1);
    expect(native.generateCalls()[0].args.assistantId).toBe('interview');
    native.finish('Хорошо');
    await sent;
  });

  it('shows an error in place of the reply and asks again on retry', async () => {
    const { native, chat } = await started();
    const sent = chat.send('Вопрос');
    await tick();
    native.token('обрывок');
    native.fail('модель была выгружена во время генерации');
    await sent;
    const conv = lastConversation(chat);
    const failed = conv.messages[1];
    expect(failed).toMatchObject({ role: 'assistant', error: 'модель была выгружена во время генерации' });

    const again = chat.retry(conv.id, failed.id);
    await tick();
    expect(native.generateCalls()).toHaveLength(2);
    expect(native.generateCalls()[1].args.messages).toEqual([{ role: 'user', content: 'Вопрос' }]);
    native.finish('Ответ');
    await again;
    expect(lastConversation(chat).messages.map((m) => m.content)).toEqual(['Вопрос', 'Ответ']);
    expect(lastConversation(chat).messages[1].error).toBeUndefined();
  });

  it('stops a reply through cancel_generation and keeps what came', async () => {
    const { native, chat } = await started();
    const sent = chat.send('Долгий ответ');
    await tick();
    native.token('Начало');
    chat.cancel();
    chat.cancel();
    expect(native.calls.filter((c) => c.command === 'cancel_generation')).toHaveLength(1);
    expect(chat.snapshot().generation?.stopping).toBe(true);
    native.finish('Начало');
    await sent;
    expect(lastConversation(chat).messages[1]).toMatchObject({ content: 'Начало', stopped: true });
  });

  it('leaves a damaged file alone until the user writes', async () => {
    const { native, chat } = await started('{"broken": ');
    expect(chat.snapshot().notice).toMatch(/не удалось прочитать/);
    expect(chat.snapshot().doc.conversations).toEqual([]);
    await new Promise((r) => setTimeout(r, 20));
    expect(native.saves).toEqual([]);

    chat.newConversation();
    await chat.flush();
    expect(native.saves).toHaveLength(1);
    expect(JSON.parse(native.saves[0])).toMatchObject({ format: FORMAT, version: VERSION });
  });

  it('starts fresh when the file cannot be read, without writing', async () => {
    const { native, chat } = await started(new Error('read(/x/conversations.json): stream did not contain valid UTF-8'));
    expect(chat.snapshot().loaded).toBe(true);
    expect(chat.snapshot().notice).toContain('stream did not contain valid UTF-8');
    await chat.flush();
    expect(native.saves).toEqual([]);
  });

  it('restores saved conversations and debounces edits', async () => {
    const first = await started();
    const id = first.chat.newConversation();
    first.chat.rename(id, 'Карьера');
    await new Promise((r) => setTimeout(r, 20));
    expect(first.native.saves).toHaveLength(1);

    const second = await started(first.native.saves[0]);
    expect(second.chat.snapshot().doc.conversations.map((c) => c.title)).toEqual(['Карьера']);
    expect(second.chat.snapshot().doc.activeId).toBe(id);
    expect(second.chat.snapshot().notice).toBeNull();
  });

  it('drops the reply of a conversation deleted while it streamed', async () => {
    const { native, chat } = await started();
    const sent = chat.send('Вопрос');
    await tick();
    chat.remove(lastConversation(chat).id);
    expect(native.calls.some((c) => c.command === 'cancel_generation')).toBe(true);
    native.finish('');
    await sent;
    expect(chat.snapshot().doc.conversations).toEqual([]);
    expect(chat.snapshot().generation).toBeNull();
  });

  it('sends only the newest turns of a long conversation, without a word to the user', async () => {
    const messages: StoredMessage[] = [];
    messages.push({ id: 'big', role: 'user', content: 'ж'.repeat(5_000_000), createdAt: 0 });
    for (let i = 0; i < 4000; i++) {
      const role = i % 2 === 0 ? 'assistant' : 'user';
      const content = `Сообщение номер ${i}: немного текста о работе.`;
      messages.push({ id: `m${i}`, role, content, createdAt: i });
    }
    const stored = serializeConversations({
      conversations: [{ id: 'c', title: 'Долгая беседа', createdAt: 0, updatedAt: 0, messages }],
      activeId: 'c',
    });
    const { native, chat } = await started(stored);
    const sent = chat.send('Что дальше?');
    await tick();
    const sentTurns = native.generateCalls()[0].args.messages as { role: string; content: string }[];
    expect(sentTurns.at(-1)).toEqual({ role: 'user', content: 'Что дальше?' });
    const history = sentTurns.slice(0, -1);
    const chars = history.reduce((n, m) => n + m.content.length, 0);
    expect(chars).toBeLessThanOrEqual(4000);
    expect(chars).toBeGreaterThan(3500);
    // The newest turns, in their order.
    const newest = messages.slice(-history.length).map((m) => ({ role: m.role, content: m.content }));
    expect(history).toEqual(newest);
    expect(chat.snapshot().notice).toBeNull();
    native.finish('Дальше — практика.');
    await sent;
    expect(lastConversation(chat).messages).toHaveLength(messages.length + 2);
  });
});

