import { afterEach, describe, expect, it } from 'vitest';
import { eventPayload, invoke, isUnknownCommand, listen, setBridge, type Bridge } from './bridge';

afterEach(() => setBridge(null));

function fakeBridge(envelope: boolean) {
  const handlers = new Map<number, { event: string; handler: (e: unknown) => void }>();
  const removed: number[] = [];
  let next = 1;
  const bridge: Bridge = {
    invoke: (cmd) => (cmd === 'ok' ? Promise.resolve({ a: 1 }) : Promise.reject(cmd === 'err' ? 'причина' : new Error('boom'))),
    listen: async (event, handler) => {
      const id = next++;
      handlers.set(id, { event, handler });
      return id;
    },
    unlisten: (_event, id) => {
      removed.push(id);
      handlers.delete(id);
      return Promise.resolve(null);
    },
  };
  const emit = (event: string, payload: unknown) => {
    for (const [id, h] of handlers) if (h.event === event) h.handler(envelope ? { event, id, payload } : payload);
  };
  return { bridge, emit, removed };
}

describe('bridge', () => {
  it('resolves with the result and rejects with the error text', async () => {
    setBridge(fakeBridge(false).bridge);
    await expect(invoke('ok')).resolves.toEqual({ a: 1 });
    await expect(invoke('err')).rejects.toBe('причина');
    await expect(invoke('throw')).rejects.toBe('boom');
  });

  it.each([true, false])('hands handlers the payload (envelope: %s)', async (envelope) => {
    const fake = fakeBridge(envelope);
    setBridge(fake.bridge);
    const got: unknown[] = [];
    const stop = await listen('model-status', (p) => got.push(p));
    await listen('generation-token', (p) => got.push(p));
    fake.emit('model-status', { state: 'ready' });
    fake.emit('generation-token', 'текст');
    stop();
    stop();
    fake.emit('model-status', { state: 'loading' });
    expect(got).toEqual([{ state: 'ready' }, 'текст']);
    expect(fake.removed).toEqual([1]);
  });

  it('opens only real envelopes', () => {
    expect(eventPayload({ event: 'x', id: 1, payload: null })).toBeNull();
    expect(eventPayload({ state: 'failed', error: 'e' })).toEqual({ state: 'failed', error: 'e' });
    expect(eventPayload('piece')).toBe('piece');
  });

  it('rejects every call when the window gave no bridge', async () => {
    await expect(invoke('get_model_status')).rejects.toBe('нет связи с приложением');
  });

  it('recognises the unknown-command answer', () => {
    expect(isUnknownCommand('command get_model_update not found')).toBe(true);
    expect(isUnknownCommand('URL не разрешён')).toBe(false);
  });
});
