import { useEffect, useState } from 'preact/hooks';

export interface Store<T> {
  subscribe(listener: () => void): () => void;
  snapshot(): T;
}

// Re-renders the component whenever the store changes.
export function useStore<T>(store: Store<T>): T {
  const [, setTick] = useState(0);
  useEffect(() => store.subscribe(() => setTick((t) => t + 1)), [store]);
  return store.snapshot();
}
