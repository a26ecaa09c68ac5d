// The page's only way to the native side. The window injects
// `window.__VELMORA__` at document start; tests install their own bridge
// with `setBridge`. Event handlers get the event's payload: the window's
// bridge hands over an envelope { event, id, payload }, which is opened here.

export interface Bridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): unknown;
}

declare global {
  interface Window {
    __VELMORA__?: Bridge;
  }
}

const NO_BRIDGE = 'нет связи с приложением';

const missingBridge: Bridge = {
  invoke: () => Promise.reject(NO_BRIDGE),
  listen: () => Promise.reject(NO_BRIDGE),
  unlisten: () => undefined,
};

let installed: Bridge | null = null;

export function setBridge(bridge: Bridge | null): void {
  installed = bridge;
}

function current(): Bridge {
  return installed ?? (typeof window !== 'undefined' ? window.__VELMORA__ : undefined) ?? missingBridge;
}

// A rejection's text: the native side rejects with the error text itself.
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

// True for the shell's answer to a command name the native side lacks.
export function isUnknownCommand(text: string): boolean {
  return /unknown command|command[^\n]*not (found|handled|registered)|no such command/i.test(text);
}

// Calls a command; rejects with the error text (a string).
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await current().invoke(command, args)) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

export type Unlisten = () => void;

// The payload of an event as the bridge delivered it: an envelope
// { event, id, payload } or the bare payload.
export function eventPayload(delivered: unknown): unknown {
  if (delivered && typeof delivered === 'object' && !Array.isArray(delivered)) {
    const e = delivered as Record<string, unknown>;
    if (typeof e.event === 'string' && 'payload' in e) return e.payload;
  }
  return delivered;
}

// Subscribes to an event; the returned function ends the subscription.
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const bridge = current();
  let id: number;
  try {
    id = await bridge.listen(event, (delivered) => handler(eventPayload(delivered) as T));
  } catch (reason) {
    throw errorText(reason);
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    try {
      void Promise.resolve(bridge.unlisten(event, id)).catch(() => undefined);
    } catch {
      // The subscription is gone either way.
    }
  };
}
