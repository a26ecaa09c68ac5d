// Short unique ids. crypto.randomUUID needs a secure context, which the
// page's own scheme need not be; getRandomValues works everywhere.
export function newId(prefix = ''): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  const rand = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${prefix}${Date.now().toString(36)}-${rand}`;
}

// A seed for sampling: any unsigned 32-bit value but 4294967295, which the
// native side reads as "pick one yourself".
export function newSeed(): number {
  const v = new Uint32Array(1);
  crypto.getRandomValues(v);
  return v[0] === 0xffffffff ? 0 : v[0];
}
