import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSaver } from './saver';

describe('createSaver', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('writes only the last text after a quiet moment', async () => {
    const writes: string[] = [];
    const saver = createSaver(async (t) => void writes.push(t), 500, () => undefined);
    saver.schedule('1');
    saver.schedule('2');
    await vi.advanceTimersByTimeAsync(499);
    expect(writes).toEqual([]);
    saver.schedule('3');
    await vi.advanceTimersByTimeAsync(500);
    expect(writes).toEqual(['3']);
  });

  it('flushes at once and never overlaps two writes', async () => {
    const order: string[] = [];
    let release!: () => void;
    const saver = createSaver(
      (t) =>
        new Promise<void>((resolve) => {
          order.push(`start ${t}`);
          release = () => {
            order.push(`end ${t}`);
            resolve();
          };
        }),
      500,
      () => undefined,
    );
    saver.schedule('a');
    const first = saver.flush();
    saver.schedule('b');
    const second = saver.flush();
    await Promise.resolve();
    expect(order).toEqual(['start a']);
    release();
    await first;
    await vi.waitFor(() => expect(order).toEqual(['start a', 'end a', 'start b']));
    release();
    await second;
    expect(order).toEqual(['start a', 'end a', 'start b', 'end b']);
  });

  it('reports a failed write and goes on with the next', async () => {
    const errors: unknown[] = [];
    const writes: string[] = [];
    const saver = createSaver(
      async (t) => {
        if (t === 'bad') throw 'disk full';
        writes.push(t);
      },
      10,
      (e) => errors.push(e),
    );
    saver.schedule('bad');
    await saver.flush();
    saver.schedule('good');
    await saver.flush();
    expect(errors).toEqual(['disk full']);
    expect(writes).toEqual(['good']);
  });
});
