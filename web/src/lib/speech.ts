// Reading a reply aloud: `synthesize_speech` gives a WAV data URL that the
// page's one <audio> element plays. One reply speaks at a time.
import { errorText, invoke as bridgeInvoke } from '../bridge';
import { modelFileParts, parseTierState } from './documents';
import { visibleReply } from './reply';

export type SpeechPhase = 'idle' | 'synthesizing' | 'playing';

// What the strip says when a reading failed: a Russian sentence, and the raw
// text of the native side or of the engine as its cause. `voice`: the voice
// files are missing and could not be downloaded, so the user can put them by
// hand into `folder` (null when the native side cannot name it).
export interface SpeechProblem {
  kind: 'voice' | 'playback' | 'other';
  text: string;
  cause: string | null;
  folder: string | null;
}

export interface SpeechState {
  messageId: string | null;
  phase: SpeechPhase;
  error: SpeechProblem | null;
}

// The names the program looks for in its models folder.
export const VOICE_FILES = ['Piper.onnx', 'Piper.onnx.json'] as const;

// The native side's own texts, in Russian already: shown as they are.
const RUSSIAN_FAILURES = ['нет текста для озвучки', 'TTS-модель не загружена', 'не удалось загрузить TTS-модель: ', 'не удалось синтезировать речь: '];
// Its English texts that are not about a missing voice.
const INTERNAL_FAILURES = ['poisoned lock: ', 'join error: ', 'cannot resolve AppLocalData path: ', 'the application is closing', 'the command ended without a reply'];

// Sorts a failed `synthesize_speech`. Any other text is the voice download's:
// the voice was found in none of its folders, and fetching it failed.
export function synthesisProblem(error: string): SpeechProblem {
  if (RUSSIAN_FAILURES.some((t) => error.startsWith(t))) return { kind: 'other', text: error, cause: null, folder: null };
  if (INTERNAL_FAILURES.some((t) => error.startsWith(t))) return { kind: 'other', text: 'Не удалось озвучить ответ', cause: error, folder: null };
  return { kind: 'voice', text: 'Голос для чтения вслух не найден, и скачать его не удалось', cause: error, folder: null };
}

// A play() that the engine refused (a DOMException, by its name) or the
// element's own MediaError (by its code): said in Russian, with the engine's
// text as the cause.
export function playbackProblem(reason: unknown): SpeechProblem {
  const r = (reason && typeof reason === 'object' ? reason : {}) as { name?: unknown; code?: unknown; message?: unknown };
  const name = typeof r.name === 'string' ? r.name : null;
  const mediaCode = name === null && typeof r.code === 'number' ? r.code : 0;
  let text = 'Не удалось воспроизвести звук';
  if (name === 'NotAllowedError') text += ': система не разрешила программе воспроизвести звук';
  else if (name === 'NotSupportedError' || mediaCode === 4) text += ': звук не поддерживается или нет устройства вывода';
  else if (mediaCode === 3) text += ': звук не удалось раскодировать';
  const cause = typeof r.message === 'string' ? r.message : reason == null ? '' : errorText(reason);
  return { kind: 'playback', text, cause: cause || null, folder: null };
}

// The data folder's models folder, where the voice files put there by hand
// are found first: the folder of the chat model's file that the tier report
// names.
export function voiceFolder(tierState: unknown): string | null {
  return modelFileParts(parseTierState(tierState))?.folder ?? null;
}

type Invoke = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;

export class Speech {
  private state: SpeechState = { messageId: null, phase: 'idle', error: null };
  private readonly listeners = new Set<() => void>();
  private request = 0;
  private audio: HTMLAudioElement | null = null;

  constructor(private readonly invoke: Invoke = bridgeInvoke) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  snapshot(): SpeechState {
    return this.state;
  }

  private set(next: Partial<SpeechState>): void {
    this.state = { ...this.state, ...next };
    for (const l of this.listeners) l();
  }

  // The element that plays; its end or a pause makes the state idle.
  attach(audio: HTMLAudioElement | null): void {
    if (audio === this.audio) return;
    this.audio = audio;
    if (!audio) return;
    const idle = () => {
      if (this.state.phase === 'playing') this.set({ phase: 'idle', messageId: null });
    };
    audio.addEventListener('ended', idle);
    audio.addEventListener('pause', idle);
    audio.addEventListener('error', () => {
      if (this.state.phase === 'playing') this.set({ phase: 'idle', messageId: null, error: playbackProblem(audio.error) });
    });
  }

  // Starts reading `text` for a message, or stops when that message speaks.
  async toggle(messageId: string, text: string): Promise<void> {
    if (this.state.messageId === messageId && this.state.phase !== 'idle') {
      this.stop();
      return;
    }
    this.stop();
    const request = ++this.request;
    this.set({ messageId, phase: 'synthesizing', error: null });
    let url: unknown;
    try {
      url = await this.invoke<unknown>('synthesize_speech', { text: visibleReply(text) });
    } catch (e) {
      if (request !== this.request) return;
      let problem = synthesisProblem(errorText(e));
      if (problem.kind === 'voice') {
        const folder = await this.invoke<unknown>('get_model_tier_state').then(voiceFolder, () => null);
        if (request !== this.request) return;
        problem = { ...problem, folder };
      }
      this.set({ phase: 'idle', messageId: null, error: problem });
      return;
    }
    if (request !== this.request) return;
    if (typeof url !== 'string' || !url.startsWith('data:audio/')) {
      this.set({ phase: 'idle', messageId: null, error: { kind: 'other', text: 'Синтезатор вернул не звук', cause: null, folder: null } });
      return;
    }
    const audio = this.audio;
    if (!audio) {
      this.set({ phase: 'idle', messageId: null });
      return;
    }
    audio.src = url;
    this.set({ phase: 'playing' });
    try {
      await audio.play();
    } catch (e) {
      if (request === this.request) this.set({ phase: 'idle', messageId: null, error: playbackProblem(e) });
    }
  }

  stop(): void {
    this.request++;
    if (this.audio && !this.audio.paused) {
      this.audio.pause();
      this.audio.currentTime = 0;
    }
    if (this.state.phase !== 'idle') this.set({ phase: 'idle', messageId: null });
  }

  dismissError(): void {
    this.set({ error: null });
  }
}
