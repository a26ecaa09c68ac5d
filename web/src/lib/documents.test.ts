import { describe, expect, it } from 'vitest';
import { parseProfile, parseSettings, parseTierState, serializeProfile, serializeSettings } from './documents';

describe('profile', () => {
  it('round-trips and reads a damaged file as empty fields', () => {
    const p = { fullName: 'Анна', targetRole: 'Аналитик', experience: 'SQL\nPython' };
    expect(parseProfile(serializeProfile(p))).toEqual(p);
    for (const text of ['', 'не JSON', '[]', '{"fullName": 5}']) {
      expect(parseProfile(text)).toEqual({ fullName: '', targetRole: '', experience: '' });
    }
  });
});

describe('settings', () => {
  it.each([
    ['', 'auto'],
    ['{"modelTier":"small"}', 'small'],
    ['{"modelTier":"medium"}', 'medium'],
    ['{"modelTier":"auto"}', 'auto'],
    ['{"modelTier":"Medium"}', 'auto'],
    ['не JSON', 'auto'],
  ])('%j reads as %s', (text, tier) => {
    expect(parseSettings(text).modelTier).toBe(tier);
  });

  it('writes automatic as no key and keeps keys it does not know', () => {
    const s = parseSettings('{"modelTier":"small","theme":"dark"}');
    expect(JSON.parse(serializeSettings({ ...s, modelTier: 'auto' }))).toEqual({ theme: 'dark' });
    expect(JSON.parse(serializeSettings({ ...s, modelTier: 'medium' }))).toEqual({ theme: 'dark', modelTier: 'medium' });
  });
});

describe('tier state', () => {
  it('reads the native report', () => {
    const report = {
      current: 'small',
      auto: true,
      mediumAllowed: true,
      smallDownloaded: true,
      mediumDownloaded: false,
      ramGb: 15,
      modelPath: '/home/u/.local/share/ru.varnelo.local/models/model-s.gguf',
      partBytes: 1048576,
    };
    expect(parseTierState(report)).toEqual(report);
    expect(parseTierState(JSON.stringify(report))).toEqual(report);
    expect(parseTierState({ current: 'large' })).toBeNull();
    expect(parseTierState(null)).toBeNull();
  });

  it.each([null, '', 42, undefined])('reads a model path of %j as none', (modelPath) => {
    expect(parseTierState({ current: 'medium', modelPath })?.modelPath).toBeNull();
  });

  it.each([null, -5, '7', Infinity, undefined])('reads a part size of %j as none', (partBytes) => {
    expect(parseTierState({ current: 'small', partBytes })?.partBytes).toBe(0);
  });
});
