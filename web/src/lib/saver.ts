// Debounced, ordered saving of one document: the last text scheduled is
// written after a quiet moment, `flush` writes at once, and two writes
// never overlap, so the file always ends with the newest text.
export interface Saver {
  schedule(text: string): void;
  flush(): Promise<void>;
}

export function createSaver(write: (text: string) => Promise<void>, delayMs: number, onError: (e: unknown) => void): Saver {
  let pending: string | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let chain: Promise<void> = Promise.resolve();

  const run = (): Promise<void> => {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    if (pending === null) return chain;
    const text = pending;
    pending = null;
    chain = chain.then(() => write(text)).catch(onError);
    return chain;
  };

  return {
    schedule(text) {
      pending = text;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => void run(), delayMs);
    },
    flush: run,
  };
}
