import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { invokeCommand } from '../../bridge';
import { ErrorBanner } from '../../components/ErrorBanner';
import { Icon } from '../../components/Icon';
import { Spinner } from '../../components/Spinner';
import { errorText } from '../../lib/errors';
import { useAppState } from '../../state/appState';
import { Stepper, type LoginStepKey } from './Stepper';

/** After each code request the resend link waits this long. */
export const RESEND_SECONDS = 60;

const PHONE_HINT = 'Ülke koduyla birlikte geçerli bir numara girin (ör. +90 5xx xxx xx xx).';

/** A number that Telegram can take: a leading "+" and at least eight digits. */
function plausiblePhone(phone: string): boolean {
  return phone.startsWith('+') && (phone.match(/[0-9]/g)?.length ?? 0) >= 8;
}

interface LoginStep {
  step: string;
}

export function TelegramLoginScreen() {
  const { goTo, setTgLoggedIn, setTgPhone } = useAppState();
  const [step, setStep] = useState<LoginStepKey>('phone');
  const [phone, setPhone] = useState('+90');
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [countdown, setCountdown] = useState(0);
  const fieldRef = useRef<HTMLInputElement>(null);

  // The field of the step takes the keys as soon as it shows, and again when a
  // command that disabled it has settled (a disabled field loses the focus).
  useLayoutEffect(() => {
    if (!busy) fieldRef.current?.focus();
  }, [step, busy]);

  useEffect(() => {
    if (countdown <= 0) return;
    const timer = setTimeout(() => setCountdown((n) => n - 1), 1000);
    return () => clearTimeout(timer);
  }, [countdown]);

  const trimmedPhone = phone.trim();

  const requestCode = async () => {
    await invokeCommand('tg_start_login', { phone: trimmedPhone });
    setCode('');
    setCountdown(RESEND_SECONDS);
  };

  const completeLogin = () => {
    setTgLoggedIn(true);
    setTgPhone(trimmedPhone);
    goTo('messenger');
  };

  /**
   * Runs one login command with the form locked; a failure goes to the banner.
   * What `work` hands back runs once the form is unlocked, so that a new step
   * shows its field enabled and able to take the focus.
   */
  const run = async (work: () => Promise<(() => void) | void>) => {
    setBusy(true);
    let then: (() => void) | void = undefined;
    try {
      then = await work();
    } catch (e) {
      setError(errorText(e));
    }
    setBusy(false);
    then?.();
  };

  const submitPhone = (e: Event) => {
    e.preventDefault();
    setError(null);
    setInfo(null);
    if (!plausiblePhone(trimmedPhone)) {
      setError(PHONE_HINT);
      return;
    }
    void run(async () => {
      await requestCode();
      return () => setStep('code');
    });
  };

  const resend = () => {
    setError(null);
    setInfo(null);
    void run(async () => {
      await requestCode();
      setInfo("Yeni kod gönderildi. Telegram'dan gelen en son kodu girin.");
    });
  };

  const submitCode = (e: Event) => {
    e.preventDefault();
    setError(null);
    const trimmed = code.trim();
    if (!trimmed) {
      setError("Telegram'dan gelen kodu girin.");
      return;
    }
    void run(async () => {
      const answer = await invokeCommand<LoginStep>('tg_submit_code', { code: trimmed });
      if (answer?.step !== 'password') return completeLogin;
      return () => {
        setInfo(null);
        setStep('password');
      };
    });
  };

  const submitPassword = (e: Event) => {
    e.preventDefault();
    setError(null);
    if (password === '') {
      setError('İki adımlı doğrulama şifrenizi girin.');
      return;
    }
    void run(async () => {
      await invokeCommand('tg_submit_2fa', { password });
      return completeLogin;
    });
  };

  const backToPhone = () => {
    setError(null);
    setInfo(null);
    setPassword('');
    setStep('phone');
  };

  const onCodeInput = (e: Event) => {
    const input = e.currentTarget as HTMLInputElement;
    const value = input.value.replace(/\s+/g, '').slice(0, 8);
    // Keep the field in step even when the state does not change (a typed blank).
    input.value = value;
    setCode(value);
  };

  const banner = <ErrorBanner message={error} onDismiss={() => setError(null)} />;

  return (
    <div class="auth-screen">
      <div class="auth-card">
        <div class="auth-hero">
          <span class="brand-mark brand-mark-lg brand-mark-tg" aria-hidden="true">
            <Icon name="telegram" size={30} />
          </span>
          <h1 class="auth-title">Telegram'a bağlan</h1>
          <p class="auth-lead">
            Mesajlar doğrudan kendi hesabınızdan gönderilir. Bilgileriniz yalnız bu cihazda saklanır.
          </p>
        </div>
        <Stepper current={step} />

        {step === 'phone' && (
          <form class="auth-form" onSubmit={submitPhone}>
            <label class="field">
              <span class="field-label">Telefon numarası</span>
              <span class="field-box">
                <input
                  ref={fieldRef}
                  type="tel"
                  inputMode="tel"
                  autoComplete="tel"
                  placeholder="+90 5xx xxx xx xx"
                  value={phone}
                  disabled={busy}
                  onInput={(e) => setPhone(e.currentTarget.value)}
                />
              </span>
            </label>
            {banner}
            <button type="submit" class="btn btn-primary btn-block btn-lg" disabled={busy}>
              {busy ? <Spinner label="Kod isteniyor" /> : 'Kod gönder'}
            </button>
          </form>
        )}

        {step === 'code' && (
          <form class="auth-form" onSubmit={submitCode}>
            <p class="auth-hint">
              <b>{trimmedPhone}</b> numaralı hesabınıza Telegram üzerinden kod gönderildi.
            </p>
            <label class="field">
              <span class="field-label">Doğrulama kodu</span>
              <span class="field-box">
                <input
                  ref={fieldRef}
                  type="text"
                  class="mono code-input"
                  inputMode="numeric"
                  autoComplete="one-time-code"
                  placeholder="12345"
                  maxLength={8}
                  value={code}
                  disabled={busy}
                  onInput={onCodeInput}
                />
              </span>
            </label>
            {info && <div class="info-note">{info}</div>}
            {banner}
            <button type="submit" class="btn btn-primary btn-block btn-lg" disabled={busy}>
              {busy ? <Spinner label="Doğrulanıyor" /> : 'Doğrula'}
            </button>
            <div class="auth-links">
              <button type="button" class="link-button" disabled={busy} onClick={backToPhone}>
                Numarayı değiştir
              </button>
              <button type="button" class="link-button" disabled={busy || countdown > 0} onClick={resend}>
                {countdown > 0 ? `Yeniden gönder (${countdown})` : 'Kodu yeniden gönder'}
              </button>
            </div>
          </form>
        )}

        {step === 'password' && (
          <form class="auth-form" onSubmit={submitPassword}>
            <p class="auth-hint">Hesabınızda iki adımlı doğrulama açık. Telegram bulut şifrenizi girin.</p>
            <label class="field">
              <span class="field-label">Bulut şifresi</span>
              <span class="field-box">
                <input
                  ref={fieldRef}
                  type="password"
                  autoComplete="current-password"
                  placeholder="Şifre"
                  value={password}
                  disabled={busy}
                  onInput={(e) => setPassword(e.currentTarget.value)}
                />
              </span>
            </label>
            {banner}
            <button type="submit" class="btn btn-primary btn-block btn-lg" disabled={busy}>
              {busy ? <Spinner label="Giriş yapılıyor" /> : 'Giriş yap'}
            </button>
            <div class="auth-links auth-links-single">
              <button type="button" class="link-button" disabled={busy} onClick={backToPhone}>
                Numara adımına dön
              </button>
            </div>
          </form>
        )}
      </div>
    </div>
  );
}
