// The profile and settings documents, and the tier report of the native side.

export interface Profile {
  fullName: string;
  targetRole: string;
  experience: string;
}

export const emptyProfile = (): Profile => ({ fullName: '', targetRole: '', experience: '' });

function parseObject(text: string): Record<string, unknown> | null {
  if (!text.trim()) return null;
  try {
    const v: unknown = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

// A missing or damaged profile reads as empty fields.
export function parseProfile(text: string): Profile {
  const v = parseObject(text) ?? {};
  const str = (x: unknown) => (typeof x === 'string' ? x : '');
  return { fullName: str(v.fullName), targetRole: str(v.targetRole), experience: str(v.experience) };
}

export function serializeProfile(p: Profile): string {
  return JSON.stringify({ fullName: p.fullName, targetRole: p.targetRole, experience: p.experience });
}

export type TierChoice = 'auto' | 'small' | 'medium';

export interface Settings {
  modelTier: TierChoice;
  // Keys the page does not know are kept as they were.
  rest: Record<string, unknown>;
}

export function parseSettings(text: string): Settings {
  const v = parseObject(text) ?? {};
  const { modelTier, ...rest } = v;
  return { modelTier: modelTier === 'small' || modelTier === 'medium' ? modelTier : 'auto', rest };
}

// Automatic is the absence of `modelTier`.
export function serializeSettings(s: Settings): string {
  return JSON.stringify(s.modelTier === 'auto' ? { ...s.rest } : { ...s.rest, modelTier: s.modelTier });
}

export interface TierState {
  current: 'small' | 'medium';
  auto: boolean;
  mediumAllowed: boolean;
  smallDownloaded: boolean;
  mediumDownloaded: boolean;
  ramGb: number;
  // The current tier's model file in the data folder, where a file put by
  // hand is found first; null when the native side cannot name it.
  modelPath: string | null;
  // The size of the ".part" file that a failed download of that file left
  // beside it; 0 when there is none.
  partBytes: number;
}

export function parseTierState(v: unknown): TierState | null {
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  if (o.current !== 'small' && o.current !== 'medium') return null;
  return {
    current: o.current,
    auto: o.auto === true,
    mediumAllowed: o.mediumAllowed !== false,
    smallDownloaded: o.smallDownloaded === true,
    mediumDownloaded: o.mediumDownloaded === true,
    ramGb: typeof o.ramGb === 'number' && o.ramGb >= 0 ? Math.floor(o.ramGb) : 0,
    modelPath: typeof o.modelPath === 'string' && o.modelPath ? o.modelPath : null,
    partBytes: typeof o.partBytes === 'number' && Number.isFinite(o.partBytes) && o.partBytes > 0 ? Math.floor(o.partBytes) : 0,
  };
}

// The folder and the name of the model file the tier report names; null when
// it names none, or no file in a folder.
export function modelFileParts(tiers: TierState | null): { path: string; folder: string; file: string } | null {
  const path = tiers?.modelPath ?? null;
  const cut = path ? path.lastIndexOf('/') : -1;
  return path && cut > 0 ? { path, folder: path.slice(0, cut), file: path.slice(cut + 1) } : null;
}

export const TIER_LABELS: Record<TierChoice, string> = {
  auto: 'Автоматически (по объёму памяти)',
  small: 'Малая модель',
  medium: 'Средняя модель',
};
