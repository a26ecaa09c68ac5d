import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';
import { appIcon, CHUNK_DIR, MEDIA_DIR, notFoundCopy, pageHead } from './vite-plugins.ts';

const root = import.meta.dirname;

export default defineConfig(({ command }) => {
  // The maker's site host comes from the native build's one setting
  // (VELMORA_MAKER_HOST in CMakeLists.txt); the page has no copy of its own.
  if (command === 'build' && !process.env.VITE_MAKER_HOST) {
    throw new Error('VITE_MAKER_HOST is not set: the page is built by the native build (cmake)');
  }
  return {
    root,
    base: '/',
    publicDir: false,
    oxc: {
      jsx: { runtime: 'automatic', importSource: 'preact' },
    },
    plugins: [
      appIcon(resolve(root, 'icon.svg')),
      notFoundCopy(),
      pageHead([
        'inter-cyrillic-wght-normal',
        'inter-latin-wght-normal',
        'jetbrains-mono-cyrillic-wght-normal',
        'jetbrains-mono-latin-wght-normal',
      ]),
    ],
    build: {
      // The export folder is given by the native build (--outDir).
      outDir: 'dist',
      emptyOutDir: true,
      assetsDir: MEDIA_DIR,
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      sourcemap: false,
      reportCompressedSize: false,
      rolldownOptions: {
        input: {
          index: resolve(root, 'index.html'),
          '404': resolve(root, '404.html'),
        },
        output: {
          entryFileNames: `${CHUNK_DIR}/[name].[hash].js`,
          chunkFileNames: `${CHUNK_DIR}/[name].[hash].js`,
          assetFileNames: (info) =>
            info.names.some((n) => n.endsWith('.css'))
              ? `${CHUNK_DIR}/[name].[hash][extname]`
              : `${MEDIA_DIR}/[name].[hash][extname]`,
        },
      },
    },
    server: { port: 3000, strictPort: true },
    test: {
      environment: 'jsdom',
      include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    },
  };
});
