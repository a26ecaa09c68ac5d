// Assembly of a streamed reply from `generation-token` events, and what of a
// reply the page shows.

export class ReplyStream {
  // Grows by appending: the text so far costs nothing to read after a piece.
  private sofar = '';
  private open = false;

  get active(): boolean {
    return this.open;
  }

  get text(): string {
    return this.sofar;
  }

  start(): void {
    this.sofar = '';
    this.open = true;
  }

  // Adds one event payload (a JSON string piece); false when ignored.
  push(piece: unknown): boolean {
    if (!this.open || typeof piece !== 'string' || piece === '') return false;
    this.sofar += piece;
    return true;
  }

  // Ends the stream. The command's own result is the whole reply and wins
  // over the pieces (events may be lost or arrive late); without it the
  // pieces received so far stand.
  finish(result?: unknown): string {
    this.open = false;
    if (typeof result === 'string') this.sofar = result;
    return this.text;
  }
}

// The reply without reasoning blocks and stray chat markers: a closed
// <think>…</think> block anywhere, an unclosed one at the end, and
// <|…|> markers.
export function visibleReply(text: string): string {
  let out = text.replace(/<think>[\s\S]*?<\/think>/g, '');
  const open = out.indexOf('<think>');
  if (open >= 0) out = out.slice(0, open);
  out = out.replace(/<\|[a-z_]+\|>/g, '');
  return out.trim();
}

// True while the reply so far is only an unclosed reasoning block.
export function isThinking(text: string): boolean {
  const open = text.lastIndexOf('<think>');
  return open >= 0 && text.indexOf('</think>', open) < 0 && visibleReply(text) === '';
}
