import { describe, expect, it } from 'vitest';
import type { TierState } from './documents';
import {
  composerHint,
  describeStatus,
  failureAdvice,
  initialStatus,
  parseModelStatus,
  statusReducer,
  type ModelStatus,
} from './status';

describe('parseModelStatus', () => {
  it.each([
    [{ state: 'loading' }, { state: 'loading' }],
    ['{"state":"ready"}', { state: 'ready' }],
    [{ state: 'failed', error: 'нет сети' }, { state: 'failed', error: 'нет сети' }],
    [{ state: 'failed' }, { state: 'failed', error: '' }],
    [
      { state: 'downloading', downloaded: 1000, total: 1000, percent: 100 },
      { state: 'downloading', downloaded: 1000, total: 1000, percent: 100 },
    ],
    // Missing percent is computed; a server without a length gives 0.
    [{ state: 'downloading', downloaded: 250, total: 1000 }, { state: 'downloading', downloaded: 250, total: 1000, percent: 25 }],
    [{ state: 'downloading', downloaded: 5, total: 0, percent: 0 }, { state: 'downloading', downloaded: 5, total: 0, percent: 0 }],
    [{ state: 'downloading', downloaded: -3, total: 'x', percent: 250 }, { state: 'downloading', downloaded: 0, total: 0, percent: 100 }],
  ])('reads %j', (input, expected) => {
    expect(parseModelStatus(input)).toEqual(expected);
  });

  it.each([null, 42, 'not json', { state: 'READY' }, {}, []])('rejects %j', (input) => {
    expect(parseModelStatus(input)).toBeNull();
  });
});

describe('statusReducer', () => {
  const ready: ModelStatus = { state: 'ready' };
  const failed: ModelStatus = { state: 'failed', error: 'x' };

  it('takes the start-up snapshot while no event has come', () => {
    expect(statusReducer(initialStatus, { type: 'snapshot', status: ready }).status).toEqual(ready);
  });

  it('keeps an event that arrived before the snapshot answer', () => {
    const afterEvent = statusReducer(initialStatus, { type: 'event', status: failed });
    expect(statusReducer(afterEvent, { type: 'snapshot', status: { state: 'loading' } }).status).toEqual(failed);
  });

  it('follows every event in order and shows loading on retry', () => {
    let view = statusReducer(initialStatus, { type: 'event', status: failed });
    view = statusReducer(view, { type: 'retry' });
    expect(view.status).toEqual({ state: 'loading' });
    view = statusReducer(view, { type: 'event', status: ready });
    expect(view.status).toEqual(ready);
  });
});

describe('describeStatus', () => {
  it('shows percent and megabytes while downloading', () => {
    const text = describeStatus({ state: 'downloading', downloaded: 50 * 1048576, total: 200 * 1048576, percent: 25 });
    expect(text).toBe('Скачивание модели: 25% (50,0 МБ из 200,0 МБ)');
  });
  it('shows only the received size without a known total', () => {
    expect(describeStatus({ state: 'downloading', downloaded: 1572864, total: 0, percent: 0 })).toBe('Скачивание модели: 1,5 МБ');
  });
  it('says only that the model is not loaded: the details are shown apart', () => {
    expect(describeStatus({ state: 'failed', error: 'диск полон' })).toBe('Модель не загружена');
  });
});

describe('failureAdvice', () => {
  const base: TierState = {
    current: 'small',
    auto: true,
    mediumAllowed: true,
    smallDownloaded: false,
    mediumDownloaded: false,
    ramGb: 8,
    modelPath: '/home/u/.local/share/ru.varnelo.local/models/model-s.gguf',
  };
  const folder = '/home/u/.local/share/ru.varnelo.local/models';
  const error = 'GET http://127.0.0.1:1/model-s.gguf: Couldn\'t connect to server';

  it.each<[string, TierState | null, Partial<ReturnType<typeof failureAdvice>>]>([
    ['a missing file: the download failed', base, { kind: 'download', title: 'Не удалось скачать модель', folder, file: 'model-s.gguf' }],
    ['the current tier decides which file counts', { ...base, current: 'medium', smallDownloaded: true, modelPath: `${folder}/model-m.gguf` }, { kind: 'download', file: 'model-m.gguf' }],
    ['a file that is there: it did not load', { ...base, smallDownloaded: true }, { kind: 'load', title: 'Не удалось открыть файл модели', path: `${folder}/model-s.gguf` }],
    ['no report: no path to name', null, { kind: 'unknown', title: 'Не удалось загрузить модель', folder: null, file: null, path: null }],
    ['a report without a path', { ...base, modelPath: null }, { kind: 'download', folder: null, file: null, path: null }],
    ['a path without a folder', { ...base, modelPath: 'model-s.gguf' }, { folder: null, file: null, path: null }],
  ])('%s', (_, tiers, expected) => {
    const advice = failureAdvice(error, tiers);
    expect(advice).toMatchObject(expected);
    expect(advice.error).toBe(error);
  });
});

describe('composerHint', () => {
  it.each<[ModelStatus['state'], string | null]>([
    ['ready', null],
    ['loading', 'Модель ещё не готова: ответ начнётся, как только она загрузится.'],
    ['downloading', 'Модель скачивается: ответ начнётся, когда она скачается и загрузится.'],
    ['failed', 'Модель не загружена, поэтому ответить пока нечем: что можно сделать, написано выше.'],
  ])('%s', (state, hint) => {
    expect(composerHint(state)).toBe(hint);
  });
});
