// Reading a reply aloud: `synthesize_speech` gives a WAV data URL that the
// page's one <audio> element plays. One reply speaks at a time.
import { errorText, invoke as bridgeInvoke } from '../bridge';
import { visibleReply } from './reply';

export type SpeechPhase = 'idle' | 'synthesizing' | 'playing';

export interface SpeechState {
  messageId: string | null;
  phase: SpeechPhase;
  error: string | null;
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
      if (this.state.phase === 'playing') this.set({ phase: 'idle', messageId: null, error: 'Не удалось воспроизвести звук' });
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
      if (request === this.request) this.set({ phase: 'idle', messageId: null, error: errorText(e) });
      return;
    }
    if (request !== this.request) return;
    if (typeof url !== 'string' || !url.startsWith('data:audio/')) {
      this.set({ phase: 'idle', messageId: null, error: 'Синтезатор вернул не звук' });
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
      if (request === this.request) this.set({ phase: 'idle', messageId: null, error: `Не удалось воспроизвести звук: ${errorText(e)}` });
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
