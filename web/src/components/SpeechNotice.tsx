import type { SpeechProblem } from '../lib/speech';
import { VOICE_FILES } from '../lib/speech';

// The strip above the messages when reading aloud failed: what failed, in
// Russian; for a missing voice what the user can do (put the two voice files
// into the models folder by hand); the raw error text as the cause.
export function SpeechNotice({ problem }: { problem: SpeechProblem }) {
  const [model, config] = VOICE_FILES;
  return (
    <div id="speech-error" class="notice notice--speech" role="alert" data-kind={problem.kind}>
      <div class="notice__body">
        <p>
          Озвучка: <span id="speech-error-text">{problem.text}</span>.
        </p>
        {problem.kind === 'voice' && (
          <p id="speech-voice-advice">
            Положите два файла голоса Piper, <code>{model}</code> и <code>{config}</code>, в папку{' '}
            {problem.folder ? <code id="speech-voice-folder">{problem.folder}</code> : 'models в папке данных Велморы'}, затем
            снова нажмите «Прочитать вслух».
          </p>
        )}
        {problem.cause && (
          <p class="notice__cause">
            {problem.kind === 'voice' ? 'Текст ошибки' : 'Причина'}: <code id="speech-error-cause">{problem.cause}</code>
          </p>
        )}
      </div>
    </div>
  );
}
