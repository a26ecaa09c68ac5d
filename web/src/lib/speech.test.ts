import { describe, expect, it } from 'vitest';
import { playbackProblem, Speech, synthesisProblem, voiceFolder } from './speech';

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

  it('says in Russian that playback failed, with the engine text as the cause', async () => {
    const mute = setup(async () => WAV);
    mute.audio.failPlay = true;
    await mute.speech.toggle('m1', 'текст');
    expect(mute.speech.snapshot()).toMatchObject({ phase: 'idle', messageId: null });
    expect(mute.speech.snapshot().error).toEqual({
      kind: 'playback',
      text: 'Не удалось воспроизвести звук',
      cause: 'no output device',
      folder: null,
    });
  });

  it.each([
    [new DOMException('The request is not allowed by the user agent', 'NotAllowedError'), ': система не разрешила программе воспроизвести звук', 'The request is not allowed by the user agent'],
    [new DOMException('The operation is not supported.', 'NotSupportedError'), ': звук не поддерживается или нет устройства вывода', 'The operation is not supported.'],
    [{ code: 4, message: 'no sink' }, ': звук не поддерживается или нет устройства вывода', 'no sink'],
    [{ code: 3, message: 'bad frame' }, ': звук не удалось раскодировать', 'bad frame'],
    [{ code: 2, message: '' }, '', null],
    [null, '', null],
  ])('names playback failure %#', (reason, detail, cause) => {
    expect(playbackProblem(reason)).toEqual({ kind: 'playback', text: 'Не удалось воспроизвести звук' + detail, cause, folder: null });
  });

  it('reports an error of the element while it plays', async () => {
    const { speech, audio } = setup(async () => WAV);
    await speech.toggle('m1', 'текст');
    Object.assign(audio, { error: { code: 3, message: 'PIPELINE_ERROR_DECODE' } });
    audio.dispatchEvent(new Event('error'));
    expect(speech.snapshot().error).toMatchObject({ kind: 'playback', text: 'Не удалось воспроизвести звук: звук не удалось раскодировать', cause: 'PIPELINE_ERROR_DECODE' });
  });

  it.each([
    ['нет текста для озвучки', { kind: 'other', text: 'нет текста для озвучки', cause: null }],
    ['не удалось загрузить TTS-модель: bad onnx', { kind: 'other', text: 'не удалось загрузить TTS-модель: bad onnx', cause: null }],
    ['не удалось синтезировать речь: espeak', { kind: 'other', text: 'не удалось синтезировать речь: espeak', cause: null }],
    ['TTS-модель не загружена', { kind: 'other', text: 'TTS-модель не загружена', cause: null }],
    ['poisoned lock: another task failed inside', { kind: 'other', text: 'Не удалось озвучить ответ', cause: 'poisoned lock: another task failed inside' }],
    ['join error: cancelled', { kind: 'other', text: 'Не удалось озвучить ответ', cause: 'join error: cancelled' }],
    ['GET http://127.0.0.1:9/tts.onnx: Could not resolve host', { kind: 'voice', cause: 'GET http://127.0.0.1:9/tts.onnx: Could not resolve host' }],
    ['create(/data/models/Piper.onnx.part): No space left on device', { kind: 'voice', cause: 'create(/data/models/Piper.onnx.part): No space left on device' }],
  ])('sorts the synthesis failure %j', (error, expected) => {
    expect(synthesisProblem(error)).toMatchObject(expected);
  });

  it('for a missing voice names the models folder from the tier report', async () => {
    const calls: string[] = [];
    const speech = new Speech(async <T>(cmd: string) => {
      calls.push(cmd);
      if (cmd === 'synthesize_speech') throw 'GET http://127.0.0.1:9/tts.onnx: Couldn\'t connect to server';
      return JSON.stringify({ current: 'small', modelPath: '/home/анна/.local/share/ru.varnelo.local/models/model-s.gguf' }) as T;
    });
    await speech.toggle('m1', 'текст');
    expect(calls).toEqual(['synthesize_speech', 'get_model_tier_state']);
    expect(speech.snapshot().error).toEqual({
      kind: 'voice',
      text: 'Голос для чтения вслух не найден, и скачать его не удалось',
      cause: "GET http://127.0.0.1:9/tts.onnx: Couldn't connect to server",
      folder: '/home/анна/.local/share/ru.varnelo.local/models',
    });

    // Without a tier report the advice names no folder but keeps the cause.
    const bare = new Speech(async () => Promise.reject('GET x: timeout'));
    await bare.toggle('m1', 'текст');
    expect(bare.snapshot().error).toMatchObject({ kind: 'voice', cause: 'GET x: timeout', folder: null });
    expect(voiceFolder({ current: 'small', modelPath: null })).toBeNull();
    expect(voiceFolder('not json')).toBeNull();
  });

  it('a synthesis error of its own is shown as the native side says it', async () => {
    const failing = setup(() => Promise.reject('нет текста для озвучки'));
    await failing.speech.toggle('m1', '***');
    expect(failing.speech.snapshot()).toEqual({
      messageId: null,
      phase: 'idle',
      error: { kind: 'other', text: 'нет текста для озвучки', cause: null, folder: null },
    });
  });
});
