import { useEffect, useMemo, useState } from 'preact/hooks';
import appIcon from 'virtual:app-icon';
import { invoke, listen } from './bridge';
import { ChatView } from './components/ChatView';
import { ModelFailure } from './components/ModelFailure';
import { ProfileDialog } from './components/ProfileDialog';
import { SettingsDialog } from './components/SettingsDialog';
import { Sidebar } from './components/Sidebar';
import { StatusBar, useModelStatus } from './components/StatusBar';
import { UpdateBanner } from './components/UpdateBanner';
import { ChatController } from './lib/chat';
import { emptyProfile, parseProfile, parseSettings, type Profile, type Settings } from './lib/documents';
import { Speech } from './lib/speech';
import { useStore } from './lib/store';

// The maker's web site, opened through `open_url` (which allows only it); the
// native build gives its host (vite.config.ts refuses to build without it).
const MAKER_HOST: string = import.meta.env.VITE_MAKER_HOST;

const ignore = () => undefined;

export function App() {
  const chat = useMemo(() => new ChatController(), []);
  const speech = useMemo(() => new Speech(), []);
  const snap = useStore(chat);
  const voice = useStore(speech);
  const [status, retry] = useModelStatus();
  const [profile, setProfile] = useState<Profile>(emptyProfile);
  const [settings, setSettings] = useState<Settings>(() => parseSettings(''));
  const [dialog, setDialog] = useState<'profile' | 'settings' | null>(null);
  const [update, setUpdate] = useState<string | null>(null);

  useEffect(() => {
    void chat.init();
    // Loads the voice early so the first reading starts sooner.
    invoke('preload_tts').catch(ignore);
    invoke<unknown>('load_profile')
      .then((t) => setProfile(parseProfile(typeof t === 'string' ? t : '')))
      .catch(ignore);
    invoke<unknown>('load_settings')
      .then((t) => setSettings(parseSettings(typeof t === 'string' ? t : '')))
      .catch(ignore);
    let stopUpdates: (() => void) | undefined;
    let gone = false;
    listen<unknown>('model-update-available', (offer) => {
      if (typeof offer === 'string' && offer) setUpdate(offer);
    })
      .then((un) => (gone ? un() : (stopUpdates = un)))
      .catch(ignore);
    invoke<unknown>('get_model_update')
      .then((offer) => typeof offer === 'string' && offer && setUpdate(offer))
      .catch(ignore);
    const save = () => void chat.flush();
    window.addEventListener('pagehide', save);
    return () => {
      gone = true;
      stopUpdates?.();
      window.removeEventListener('pagehide', save);
      chat.dispose();
      speech.stop();
    };
  }, [chat, speech]);

  // Esc stops a reply, or else the reading aloud.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || dialog) return;
      if (chat.busy) {
        e.preventDefault();
        chat.cancel();
      } else if (speech.snapshot().phase !== 'idle') {
        e.preventDefault();
        speech.stop();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [chat, speech, dialog]);

  const openLink = (href: string) => void invoke('open_external_url', { url: href }).catch(ignore);
  const profileEmpty = !profile.fullName.trim() && !profile.targetRole.trim() && !profile.experience.trim();

  return (
    <div id="app-root" class="app" data-ready={snap.loaded ? 'true' : 'false'}>
      <header class="topbar">
        <img class="topbar__logo" src={appIcon} width={28} height={28} alt="" />
        <h1 class="topbar__title">Велмора</h1>
        <StatusBar status={status} />
      </header>
      {status.state === 'failed' && <ModelFailure error={status.error} onRetry={retry} />}
      {update && <UpdateBanner onDone={() => setUpdate(null)} onDismiss={() => setUpdate(null)} />}
      <div class="layout">
        <Sidebar
          conversations={snap.doc.conversations}
          activeId={snap.doc.activeId}
          disabled={!snap.loaded}
          onNew={() => chat.newConversation()}
          onSelect={(id) => chat.select(id)}
          onRename={(id, title) => chat.rename(id, title)}
          onDelete={(id) => chat.remove(id)}
          onProfile={() => setDialog('profile')}
          onSettings={() => setDialog('settings')}
          onMakerSite={() => void invoke('open_url', { url: `https://${MAKER_HOST}/` }).catch(ignore)}
          makerHost={MAKER_HOST}
        />
        <ChatView
          chat={snap}
          speech={voice}
          modelState={status.state}
          profileEmpty={profileEmpty}
          onSend={(text, mode) => {
            if (!snap.doc.activeId) chat.newConversation(mode ?? undefined);
            void chat.send(text);
          }}
          onStop={() => chat.cancel()}
          onRetry={(c, m) => void chat.retry(c, m)}
          onAssistant={(c, id) => c && chat.setAssistant(c, id)}
          onSpeak={(id, text) => void speech.toggle(id, text)}
          onLink={openLink}
          onProfile={() => setDialog('profile')}
          onDismissNotice={() => chat.dismissNotice()}
        />
      </div>
      <audio
        id="tts-audio"
        data-testid="tts-audio"
        data-state={voice.phase}
        ref={(el) => speech.attach(el)}
        preload="auto"
      />
      {dialog === 'profile' && (
        <ProfileDialog profile={profile} onSaved={setProfile} onClose={() => setDialog(null)} />
      )}
      {dialog === 'settings' && (
        <SettingsDialog settings={settings} onSaved={setSettings} onClose={() => setDialog(null)} />
      )}
    </div>
  );
}
