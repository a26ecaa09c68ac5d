// The conversations document: its format (owned and versioned by the page),
// reading it back tolerantly, and the pure edits the chat makes to it.
import { visibleReply } from './reply';

export const FORMAT = 'velmora-conversations';
export const VERSION = 1;
export const DEFAULT_TITLE = 'Новая беседа';
const TITLE_LENGTH = 48;

export type AssistantId = 'search' | 'interview' | 'career';

export const ASSISTANT_MODES: { id: AssistantId | null; label: string }[] = [
  { id: null, label: 'Общий помощник' },
  { id: 'search', label: 'Поиск работы' },
  { id: 'interview', label: 'Подготовка к собеседованию' },
  { id: 'career', label: 'Развитие карьеры' },
];

export interface StoredMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  createdAt: number;
  // A reply that failed: the error text takes the reply's place.
  error?: string;
  // A reply stopped by the user.
  stopped?: boolean;
}

export interface Conversation {
  id: string;
  title: string;
  // The title was set by the user and is no longer taken from the first question.
  titleEdited?: boolean;
  assistantId?: AssistantId;
  createdAt: number;
  updatedAt: number;
  messages: StoredMessage[];
}

export interface ConversationsDoc {
  conversations: Conversation[];
  activeId: string | null;
}

export const emptyDoc = (): ConversationsDoc => ({ conversations: [], activeId: null });

export type LoadResult =
  | { kind: 'empty'; doc: ConversationsDoc }
  | { kind: 'ok'; doc: ConversationsDoc; dropped: number }
  | { kind: 'damaged'; doc: ConversationsDoc; reason: string };

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const isAssistant = (v: unknown): v is AssistantId => v === 'search' || v === 'interview' || v === 'career';
const time = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

function readMessage(v: unknown): StoredMessage | null {
  if (!isObj(v) || typeof v.id !== 'string' || typeof v.content !== 'string') return null;
  if (v.role !== 'user' && v.role !== 'assistant') return null;
  const m: StoredMessage = { id: v.id, role: v.role, content: v.content, createdAt: time(v.createdAt, 0) };
  if (typeof v.error === 'string') m.error = v.error;
  if (v.stopped === true) m.stopped = true;
  return m;
}

function readConversation(v: unknown): { conv: Conversation; dropped: number } | null {
  if (!isObj(v) || typeof v.id !== 'string' || !Array.isArray(v.messages)) return null;
  const messages: StoredMessage[] = [];
  let dropped = 0;
  for (const raw of v.messages) {
    const m = readMessage(raw);
    if (m) messages.push(m);
    else dropped++;
  }
  const createdAt = time(v.createdAt, 0);
  const conv: Conversation = {
    id: v.id,
    title: typeof v.title === 'string' && v.title.trim() ? v.title : DEFAULT_TITLE,
    createdAt,
    updatedAt: time(v.updatedAt, createdAt),
    messages,
  };
  if (v.titleEdited === true) conv.titleEdited = true;
  if (isAssistant(v.assistantId)) conv.assistantId = v.assistantId;
  return { conv, dropped };
}

// Older versions are lifted step by step to the current one here, as the
// format grows: MIGRATIONS[n] turns a version-n document into version n+1.
const MIGRATIONS: Record<number, (doc: Record<string, unknown>) => Record<string, unknown>> = {};

export function parseConversations(text: string): LoadResult {
  if (text.trim() === '') return { kind: 'empty', doc: emptyDoc() };
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return { kind: 'damaged', doc: emptyDoc(), reason: 'not JSON' };
  }
  if (!isObj(raw) || raw.format !== FORMAT || typeof raw.version !== 'number' || !Number.isInteger(raw.version)) {
    return { kind: 'damaged', doc: emptyDoc(), reason: 'unknown format' };
  }
  let version = raw.version;
  if (version > VERSION) return { kind: 'damaged', doc: emptyDoc(), reason: `newer version ${version}` };
  while (version < VERSION) {
    const step = MIGRATIONS[version];
    if (!step) return { kind: 'damaged', doc: emptyDoc(), reason: `unknown version ${version}` };
    raw = step(raw as Record<string, unknown>);
    version++;
  }
  const doc = raw as Record<string, unknown>;
  if (!Array.isArray(doc.conversations)) return { kind: 'damaged', doc: emptyDoc(), reason: 'no conversations' };
  const conversations: Conversation[] = [];
  const seen = new Set<string>();
  let dropped = 0;
  for (const c of doc.conversations) {
    const read = readConversation(c);
    if (!read || seen.has(read.conv.id)) {
      dropped++;
      continue;
    }
    seen.add(read.conv.id);
    dropped += read.dropped;
    conversations.push(read.conv);
  }
  const activeId =
    typeof doc.activeId === 'string' && seen.has(doc.activeId) ? doc.activeId : (conversations[0]?.id ?? null);
  return { kind: 'ok', doc: { conversations, activeId }, dropped };
}

export function serializeConversations(doc: ConversationsDoc): string {
  return JSON.stringify({ format: FORMAT, version: VERSION, activeId: doc.activeId, conversations: doc.conversations });
}

// --- edits (each returns a new document) -----------------------------------

export function activeConversation(doc: ConversationsDoc): Conversation | undefined {
  return doc.conversations.find((c) => c.id === doc.activeId);
}

export function createConversation(doc: ConversationsDoc, id: string, now: number, assistantId?: AssistantId): ConversationsDoc {
  const conv: Conversation = { id, title: DEFAULT_TITLE, createdAt: now, updatedAt: now, messages: [] };
  if (assistantId) conv.assistantId = assistantId;
  return { conversations: [conv, ...doc.conversations], activeId: id };
}

function mapConversation(doc: ConversationsDoc, id: string, f: (c: Conversation) => Conversation): ConversationsDoc {
  return { ...doc, conversations: doc.conversations.map((c) => (c.id === id ? f(c) : c)) };
}

export function renameConversation(doc: ConversationsDoc, id: string, title: string, now: number): ConversationsDoc {
  const t = title.trim();
  if (!t) return doc;
  return mapConversation(doc, id, (c) => ({ ...c, title: t, titleEdited: true, updatedAt: now }));
}

export function deleteConversation(doc: ConversationsDoc, id: string): ConversationsDoc {
  const index = doc.conversations.findIndex((c) => c.id === id);
  if (index < 0) return doc;
  const conversations = doc.conversations.filter((c) => c.id !== id);
  let activeId = doc.activeId;
  if (activeId === id) activeId = conversations[Math.min(index, conversations.length - 1)]?.id ?? null;
  return { conversations, activeId };
}

export function selectConversation(doc: ConversationsDoc, id: string): ConversationsDoc {
  return doc.conversations.some((c) => c.id === id) ? { ...doc, activeId: id } : doc;
}

export function setAssistant(doc: ConversationsDoc, id: string, assistantId: AssistantId | null, now: number): ConversationsDoc {
  return mapConversation(doc, id, (c) => {
    const next: Conversation = { ...c, updatedAt: now };
    if (assistantId) next.assistantId = assistantId;
    else delete next.assistantId;
    return next;
  });
}

export function titleFrom(text: string): string {
  const line = text.replace(/\s+/g, ' ').trim();
  if (!line) return DEFAULT_TITLE;
  const chars = Array.from(line);
  return chars.length > TITLE_LENGTH ? chars.slice(0, TITLE_LENGTH - 1).join('').trimEnd() + '…' : line;
}

// Appends a message; the first question names an untitled conversation.
// The conversation moves to the top of the list.
export function appendMessage(doc: ConversationsDoc, id: string, message: StoredMessage, now: number): ConversationsDoc {
  const conv = doc.conversations.find((c) => c.id === id);
  if (!conv) return doc;
  const next: Conversation = { ...conv, messages: [...conv.messages, message], updatedAt: now };
  if (message.role === 'user' && !conv.titleEdited && !conv.messages.some((m) => m.role === 'user')) {
    next.title = titleFrom(message.content);
  }
  return { ...doc, conversations: [next, ...doc.conversations.filter((c) => c.id !== id)] };
}

export function updateMessage(
  doc: ConversationsDoc,
  id: string,
  messageId: string,
  f: (m: StoredMessage) => StoredMessage,
): ConversationsDoc {
  return mapConversation(doc, id, (c) => ({ ...c, messages: c.messages.map((m) => (m.id === messageId ? f(m) : m)) }));
}

export function removeMessage(doc: ConversationsDoc, id: string, messageId: string): ConversationsDoc {
  return mapConversation(doc, id, (c) => ({ ...c, messages: c.messages.filter((m) => m.id !== messageId) }));
}

// The turns sent with `generate`: failed and empty replies are left out,
// and replies go without their reasoning blocks.
export function chatTurns(messages: StoredMessage[]): { role: string; content: string }[] {
  const turns: { role: string; content: string }[] = [];
  for (const m of messages) {
    if (m.error !== undefined) continue;
    const content = m.role === 'assistant' ? visibleReply(m.content) : m.content;
    if (!content.trim()) continue;
    turns.push({ role: m.role, content });
  }
  return turns;
}

// Characters of earlier turns that go with a question: enough for the thread
// of a conversation, small enough that prompt and reply stay well inside a
// small model's context.
export const HISTORY_BUDGET_CHARS = 4000;

// The turns of one `generate`: the last question (with anything after it)
// and the exchange it follows up (the question before it and that question's
// answer) always, however long, so that "make it shorter" reaches the model
// with the text it refers to. Then the older turns, newest first, while the
// whole history fits the budget; the first one that does not fit ends it, so
// the history has no gaps. An earlier question without an answer is an older
// turn: a long paste that was refused is not sent again with every question.
export function recentTurns<T extends { role: string; content: string }>(
  turns: T[],
  budget = HISTORY_BUDGET_CHARS,
): T[] {
  let start = turns.length - 1;
  while (start >= 0 && turns[start].role !== 'user') start--;
  if (start < 0) start = turns.length;
  let used = 0;
  let asked = start - 1;
  while (asked >= 0 && turns[asked].role !== 'user') asked--;
  if (asked >= 0 && asked < start - 1) {
    for (let i = asked; i < start; i++) used += turns[i].content.length;
    start = asked;
  }
  while (start > 0 && used + turns[start - 1].content.length <= budget) {
    used += turns[start - 1].content.length;
    start--;
  }
  return turns.slice(start);
}
