import { describe, expect, it } from 'vitest';
import { describeStatus, initialStatus, parseModelStatus, statusReducer, type ModelStatus } from './status';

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
  it('carries the failure text', () => {
    expect(describeStatus({ state: 'failed', error: 'диск полон' })).toBe('Не удалось загрузить модель: диск полон');
  });
});
