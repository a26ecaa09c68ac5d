declare module 'virtual:app-icon' {
  const url: string;
  export default url;
}

interface ImportMetaEnv {
  readonly VITE_MAKER_HOST: string;
}
