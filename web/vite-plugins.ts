// Build plugins that give the static export its fixed layout: the icon under
// two keys, the not-found page under two names, and font preloads.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import type { Plugin } from 'vite';

export const MEDIA_DIR = '_app/static/media';
export const CHUNK_DIR = '_app/static/chunks';

const ICON_MODULE = 'virtual:app-icon';
const ICON_MODULE_ID = '\0' + ICON_MODULE;

// Renders the SVG icon to a 256 x 256 PNG with rsvg-convert (librsvg2-bin).
function renderIcon(svgPath: string): Buffer {
  try {
    return execFileSync('rsvg-convert', ['-w', '256', '-h', '256', '-f', 'png', svgPath]);
  } catch (err) {
    const e = err as NodeJS.ErrnoException;
    if (e.code === 'ENOENT') {
      throw new Error('rsvg-convert not found: install librsvg2-bin (scripts/bootstrap does)');
    }
    throw new Error(`rsvg-convert failed on ${svgPath}: ${e.message}`);
  }
}

// The icon as /icon.png and as a content-hashed copy in the media folder; the
// page imports the hashed URL from `virtual:app-icon`.
export function appIcon(svgPath: string): Plugin {
  let png: Buffer | undefined;
  let hashedName = '';
  const ensure = () => {
    if (!png) {
      png = renderIcon(svgPath);
      const hash = createHash('sha256').update(png).digest('hex').slice(0, 12);
      hashedName = `${MEDIA_DIR}/icon.${hash}.png`;
    }
    return png;
  };
  return {
    name: 'velmora-app-icon',
    resolveId(id) {
      return id === ICON_MODULE ? ICON_MODULE_ID : null;
    },
    load(id) {
      if (id !== ICON_MODULE_ID) return null;
      ensure();
      this.addWatchFile(svgPath);
      return `export default ${JSON.stringify('/' + hashedName)};`;
    },
    generateBundle() {
      const source = ensure();
      this.emitFile({ type: 'asset', fileName: 'icon.png', source });
      this.emitFile({ type: 'asset', fileName: hashedName, source });
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const url = (req.url ?? '').split('?')[0];
        if (url !== '/icon.png' && !(url.startsWith(`/${MEDIA_DIR}/icon.`) && url.endsWith('.png'))) {
          return next();
        }
        res.setHeader('Content-Type', 'image/png');
        res.end(ensure());
      });
    },
  };
}

// The not-found page is also served as /_not-found.html: an identical copy,
// so the asset table stores it once.
export function notFoundCopy(): Plugin {
  return {
    name: 'velmora-not-found-copy',
    apply: 'build',
    writeBundle(options) {
      const dir = options.dir;
      if (!dir) return;
      const src = join(dir, '404.html');
      if (!existsSync(src)) this.error('404.html missing from the export');
      copyFileSync(src, join(dir, '_not-found.html'));
    },
  };
}

// Preloads the Cyrillic and Latin faces of both font families on the main
// page, and drops `crossorigin` from same-origin scripts and the style sheet.
export function pageHead(preloadFonts: string[]): Plugin {
  return {
    name: 'velmora-page-head',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        html = html.replace(/<(script|link)([^>]*?) crossorigin([^>]*)>/g, '<$1$2$3>');
        if (!ctx.bundle || !ctx.filename.endsWith('index.html')) return html;
        const fonts = Object.values(ctx.bundle)
          .filter((f) => f.type === 'asset' && f.fileName.endsWith('.woff2'))
          .map((f) => f.fileName)
          .filter((name) => preloadFonts.some((p) => name.includes(`/${p}.`)))
          .sort();
        return {
          html,
          tags: fonts.map((fileName) => ({
            tag: 'link',
            attrs: { rel: 'preload', href: '/' + fileName, as: 'font', type: 'font/woff2', crossorigin: '' },
            injectTo: 'head' as const,
          })),
        };
      },
    },
  };
}
