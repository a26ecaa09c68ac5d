import appIcon from 'virtual:app-icon';
import { StatusBar, useModelStatus } from './components/StatusBar';

export function App() {
  const [status, retry] = useModelStatus();
  return (
    <div class="app">
      <header class="topbar">
        <img class="topbar__logo" src={appIcon} width={28} height={28} alt="" />
        <h1 class="topbar__title">Велмора</h1>
        <StatusBar status={status} onRetry={retry} />
      </header>
    </div>
  );
}
