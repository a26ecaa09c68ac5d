// The chat: conversations with their saving, and one reply at a time
// streamed from the native side.
import { errorText, invoke as bridgeInvoke, listen as bridgeListen, type Unlisten } from '../bridge';
import {
  activeConversation,
  appendMessage,
  chatTurns,
  createConversation,
  deleteConversation,
  emptyDoc,
  parseConversations,
  recentTurns,
  removeMessage,
  renameConversation,
  selectConversation,
  serializeConversations,
  setAssistant,
  updateMessage,
  type AssistantId,
  type ConversationsDoc,
} from './conversations';
import { newId, newSeed } from './ids';
import { ReplyStream } from './reply';
import { createSaver, type Saver } from './saver';

export const MAX_TOKENS = 1024;
const SAVE_DELAY_MS = 800;

export interface ChatApi {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  now(): number;
  // Runs `draw` before the page's next frame (default: at once, in a task).
  nextFrame?(draw: () => void): void;
}

// A drawing of a growing reply costs the window's renderer a whole frame,
// far more than the page's own work for it: while a reply streams the view
// is drawn at most once in this time.
const DRAW_INTERVAL_MS = 50;
let lastDraw = -Infinity;

const defaultApi: ChatApi = {
  invoke: bridgeInvoke,
  listen: bridgeListen,
  now: () => Date.now(),
  nextFrame: (draw) => {
    const frame = () =>
      requestAnimationFrame((t) => {
        lastDraw = t;
        draw();
      });
    const wait = lastDraw + DRAW_INTERVAL_MS - performance.now();
    if (wait > 0) setTimeout(frame, wait);
    else frame();
  },
};

export interface Generation {
  conversationId: string;
  messageId: string;
  text: string;
  stopping: boolean;
}

export interface ChatSnapshot {
  doc: ConversationsDoc;
  loaded: boolean;
  generation: Generation | null;
  // Shown above the chat: a damaged file, a failed save.
  notice: string | null;
}

export class ChatController {
  private doc: ConversationsDoc = emptyDoc();
  private loaded = false;
  // False while the stored file could not be read and the user has not
  // written anything yet: the damaged file stays as it is until then.
  private writable = false;
  private notice: string | null = null;
  private generation: Generation | null = null;
  private readonly stream = new ReplyStream();
  private drawPending = false;
  private readonly saver: Saver;
  private readonly listeners = new Set<() => void>();
  private unlistenToken: Unlisten | null = null;
  private snap: ChatSnapshot;

  constructor(private readonly api: ChatApi = defaultApi, saveDelayMs = SAVE_DELAY_MS) {
    this.saver = createSaver(
      async (text) => {
        await this.api.invoke('save_conversations', { data: text });
      },
      saveDelayMs,
      (e) => this.setNotice(`Не удалось сохранить беседы: ${errorText(e)}`),
    );
    this.snap = this.makeSnapshot();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  snapshot(): ChatSnapshot {
    return this.snap;
  }

  private makeSnapshot(): ChatSnapshot {
    return {
      doc: this.doc,
      loaded: this.loaded,
      generation: this.generation ? { ...this.generation } : null,
      notice: this.notice,
    };
  }

  private changed(): void {
    this.snap = this.makeSnapshot();
    for (const l of this.listeners) l();
  }

  // Pieces of a reply can come far faster than the page can draw them: the
  // snapshot follows every piece, the view is told once per frame, so the
  // window keeps answering its user.
  private pieceChanged(): void {
    this.snap = this.makeSnapshot();
    if (this.drawPending) return;
    this.drawPending = true;
    const draw = () => {
      this.drawPending = false;
      for (const l of this.listeners) l();
    };
    if (this.api.nextFrame) this.api.nextFrame(draw);
    else setTimeout(draw, 0);
  }

  private setNotice(text: string | null): void {
    this.notice = text;
    this.changed();
  }

  dismissNotice(): void {
    this.setNotice(null);
  }

  async init(): Promise<void> {
    try {
      this.unlistenToken = await this.api.listen<unknown>('generation-token', (piece) => {
        if (this.generation && this.stream.push(piece)) {
          this.generation.text = this.stream.text;
          this.pieceChanged();
        }
      });
    } catch {
      // Without events the reply still arrives whole when the command ends.
    }
    try {
      const text = await this.api.invoke<unknown>('load_conversations');
      const result = parseConversations(typeof text === 'string' ? text : '');
      this.doc = result.doc;
      if (result.kind === 'ok') {
        this.writable = true;
        if (result.dropped > 0) this.notice = 'Часть сохранённых сообщений не удалось прочитать, они пропущены.';
      } else if (result.kind === 'damaged') {
        this.notice =
          'Сохранённые беседы не удалось прочитать. Файл останется нетронутым, пока вы не начнёте новую беседу.';
      }
    } catch (e) {
      this.notice = `Не удалось загрузить беседы: ${errorText(e)}. Файл останется нетронутым, пока вы не начнёте новую беседу.`;
    }
    this.loaded = true;
    this.changed();
  }

  dispose(): void {
    this.unlistenToken?.();
    this.unlistenToken = null;
    void this.saver.flush();
  }

  // --- saving ---------------------------------------------------------------

  // A change made by the user: from now on the file may be written.
  private write(doc: ConversationsDoc, immediately = false): void {
    this.doc = doc;
    this.writable = true;
    this.saver.schedule(serializeConversations(doc));
    if (immediately) void this.saver.flush();
    this.changed();
  }

  flush(): Promise<void> {
    return this.saver.flush();
  }

  // --- conversations --------------------------------------------------------

  newConversation(assistantId?: AssistantId): string {
    const id = newId('c');
    this.write(createConversation(this.doc, id, this.api.now(), assistantId));
    return id;
  }

  select(id: string): void {
    const doc = selectConversation(this.doc, id);
    if (doc === this.doc) return;
    if (this.writable) this.write(doc);
    else {
      this.doc = doc;
      this.changed();
    }
  }

  rename(id: string, title: string): void {
    const doc = renameConversation(this.doc, id, title, this.api.now());
    if (doc !== this.doc) this.write(doc);
  }

  remove(id: string): void {
    if (this.generation?.conversationId === id) this.cancel();
    this.write(deleteConversation(this.doc, id));
  }

  setAssistant(id: string, assistantId: AssistantId | null): void {
    this.write(setAssistant(this.doc, id, assistantId, this.api.now()));
  }

  // --- replies --------------------------------------------------------------

  get busy(): boolean {
    return this.generation !== null;
  }

  // Sends a question in the open conversation (a new one when none is open).
  async send(text: string): Promise<void> {
    if (!this.loaded || this.generation || !text.trim()) return;
    let conv = activeConversation(this.doc);
    if (!conv) {
      this.newConversation();
      conv = activeConversation(this.doc)!;
    }
    const now = this.api.now();
    this.write(appendMessage(this.doc, conv.id, { id: newId('m'), role: 'user', content: text, createdAt: now }, now));
    await this.reply(conv.id);
  }

  // Asks again in place of a failed or stopped reply.
  async retry(conversationId: string, messageId: string): Promise<void> {
    if (this.generation) return;
    this.write(removeMessage(this.doc, conversationId, messageId));
    await this.reply(conversationId);
  }

  cancel(): void {
    if (!this.generation || this.generation.stopping) return;
    this.generation.stopping = true;
    this.changed();
    this.api.invoke('cancel_generation').catch(() => undefined);
  }

  private async reply(conversationId: string): Promise<void> {
    const conv = this.doc.conversations.find((c) => c.id === conversationId);
    if (!conv) return;
    const messages = recentTurns(chatTurns(conv.messages));
    const messageId = newId('m');
    const now = this.api.now();
    this.write(appendMessage(this.doc, conversationId, { id: messageId, role: 'assistant', content: '', createdAt: now }, now));
    this.generation = { conversationId, messageId, text: '', stopping: false };
    this.stream.start();
    this.changed();

    const args: Record<string, unknown> = { messages, maxTokens: MAX_TOKENS, seed: newSeed() };
    if (conv.assistantId) args.assistantId = conv.assistantId;
    let content = '';
    let error: string | undefined;
    try {
      content = this.stream.finish(await this.api.invoke<unknown>('generate', args));
    } catch (e) {
      this.stream.finish();
      error = errorText(e) || 'неизвестная ошибка';
    }
    const stopped = this.generation?.stopping === true;
    this.generation = null;
    if (!this.doc.conversations.some((c) => c.id === conversationId)) {
      this.changed();
      return;
    }
    this.write(
      updateMessage(this.doc, conversationId, messageId, (m) => {
        const next = { ...m, content };
        if (error !== undefined) next.error = error;
        if (stopped && error === undefined) next.stopped = true;
        return next;
      }),
      true,
    );
  }
}
