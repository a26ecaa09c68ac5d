import { describe, expect, it } from 'vitest';
import { Speech } from './speech';

// Stands in for the <audio> element: jsdom plays nothing.
class FakeAudio extends EventTarget {
  src = '';
  paused = true;
  currentTime = 0;
  failPlay = false;
  play() {
    if (this.failPlay) return Promise.reject(new Error('no output device'));
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
    this.dispatchEvent(new Event('pause'));
  }
  end() {
    this.paused = true;
    this.dispatchEvent(new Event('ended'));
  }
}

const WAV = 'data:audio/wav;base64,UklGRiQAAABXQVZF';

function setup(answer: (text: string) => Promise<unknown>) {
  const asked: string[] = [];
  const speech = new Speech(async <T>(_cmd: string, args?: Record<string, unknown>) => {
    asked.push(args?.text as string);
    return (await answer(args?.text as string)) as T;
  });
  const audio = new FakeAudio();
  speech.attach(audio as unknown as HTMLAudioElement);
  return { speech, audio, asked };
}

describe('Speech', () => {
  it('plays the data URL of the reply and goes idle when it ends', async () => {
    const { speech, audio, asked } = setup(async () => WAV);
    await speech.toggle('m1', '<think></think>**Привет**');
    expect(asked).toEqual(['**Привет**']);
    expect(audio.src).toBe(WAV);
    expect(speech.snapshot()).toEqual({ messageId: 'm1', phase: 'playing', error: null });
    audio.end();
    expect(speech.snapshot().phase).toBe('idle');
    // The element keeps the last audio.
    expect(audio.src).toBe(WAV);
  });

  it('stops when the same reply is chosen again', async () => {
    const { speech, audio } = setup(async () => WAV);
    await speech.toggle('m1', 'текст');
    await speech.toggle('m1', 'текст');
    expect(audio.paused).toBe(true);
    expect(speech.snapshot().phase).toBe('idle');
  });

  it('drops an answer that came after another reply was chosen', async () => {
    const pending: ((v: unknown) => void)[] = [];
    const { speech, audio } = setup(() => new Promise((r) => pending.push(r)));
    const first = speech.toggle('m1', 'первый');
    const second = speech.toggle('m2', 'второй');
    pending[0]('data:audio/wav;base64,AAAA');
    await first;
    expect(audio.src).toBe('');
    pending[1](WAV);
    await second;
    expect(audio.src).toBe(WAV);
    expect(speech.snapshot().messageId).toBe('m2');
  });

  it('shows the synthesis error and a failed playback', async () => {
    const failing = setup(() => Promise.reject('нет текста для озвучки'));
    await failing.speech.toggle('m1', '***');
    expect(failing.speech.snapshot()).toEqual({ messageId: null, phase: 'idle', error: 'нет текста для озвучки' });

    const mute = setup(async () => WAV);
    mute.audio.failPlay = true;
    await mute.speech.toggle('m1', 'текст');
    expect(mute.speech.snapshot().phase).toBe('idle');
    expect(mute.speech.snapshot().error).toMatch(/no output device/);
  });
});
