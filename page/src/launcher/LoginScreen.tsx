import { motion } from "framer-motion";
import { useEffect, useRef, useState, type FormEvent } from "react";

import { ActionButton } from "../components/ActionButton";
import { FloatingInput } from "../components/FloatingInput";
import { useI18n } from "../i18n";
import { authLogin } from "../lib/commands";
import type { User } from "../lib/types";
import { codeDigits, needsCode } from "./loginRules";

export interface LoginScreenProps {
  // May answer a promise: the form stays busy until it settles, as the
  // launcher leaves this screen only once the next one can be drawn.
  onLogin(user: User): void | Promise<void>;
}

const HERO_SLOTS = ["login.hero_auth", "login.hero_packs", "login.hero_sync"] as const;

export function LoginScreen({ onLogin }: LoginScreenProps) {
  const { t, formatError } = useI18n();
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [codeStep, setCodeStep] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // Required fields found empty by the last press, until typed into.
  const [emptyFields, setEmptyFields] = useState<readonly string[]>([]);
  // A message that makes the card taller than its column scrolls the column
  // to the card's end, so that the message and the button stay in sight.
  const cardColumn = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const column = cardColumn.current;
    if (error && column) column.scrollTop = column.scrollHeight - column.clientHeight;
  }, [error]);

  // The webview draws no bubble for an empty required field, so the form
  // checks itself: the first empty field takes the focus and every empty one
  // shows the error style.
  function emptyRequiredFields(): string[] {
    const shown = codeStep ? [["totp", code]] : [["username", username], ["password", password]];
    return shown.filter(([, value]) => value === "").map(([id]) => id);
  }

  function fieldChanged(id: string) {
    setEmptyFields((previous) => (previous.includes(id) ? previous.filter((field) => field !== id) : previous));
  }

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (busy) return;
    const empty = emptyRequiredFields();
    setEmptyFields(empty);
    if (empty.length > 0) {
      document.getElementById(empty[0])?.focus();
      return;
    }
    setError(null);
    setBusy(true);
    let user: User;
    try {
      user = await authLogin(username, password, codeStep ? code : undefined);
    } catch (failure) {
      if (needsCode(failure)) {
        setCodeStep(true);
        setError(null);
      } else {
        setError(formatError(failure, "login.error"));
      }
      setBusy(false);
      return;
    }
    // Signed in: the screen stays busy while it goes.
    await onLogin(user);
  }

  function leaveCodeStep() {
    setCodeStep(false);
    setCode("");
    setError(null);
    setEmptyFields([]);
  }

  return (
    <div className="rift-bg signal-grid relative flex h-full w-full gap-6 overflow-hidden p-8">
      <div className="pointer-events-none absolute top-8 right-10 left-10 flex justify-between">
        <span className="panel-caption">{t("login.auth_node")}</span>
        <span className="panel-caption">{t("login.secure_session")}</span>
      </div>

      <motion.section
        initial={{ opacity: 0, x: -18 }}
        animate={{ opacity: 1, x: 0 }}
        transition={{ duration: 0.55, ease: "easeOut" }}
        className="deck-panel diagonal-cut mt-8 flex min-w-[280px] flex-1 flex-col justify-between p-7"
      >
        <div>
          <img src="/logo-full.png" alt="Vornmarch" draggable={false} className="h-16 max-w-[360px] object-contain object-left" />
          <h1 className="mt-6 max-w-md text-3xl leading-tight font-black tracking-tight text-foreground">{t("login.hero_title")}</h1>
        </div>
        <div className="grid grid-cols-3 gap-3">
          {HERO_SLOTS.map((key) => (
            <div key={key} className="steel-slot px-3 py-3">
              <div className="panel-caption truncate">{t(key)}</div>
              <div className="mt-2 h-1 w-8 rounded-full bg-primary" />
            </div>
          ))}
        </div>
      </motion.section>

      {/* Centred while it fits; a taller card (a long error) scrolls in its
          column instead of growing over the captions above. */}
      <div ref={cardColumn} data-testid="login-card-column" className="mt-8 flex w-[clamp(320px,38%,420px)] shrink-0 flex-col overflow-y-auto">
        <motion.section
          initial={{ opacity: 0, y: 20, scale: 0.97 }}
          animate={{ opacity: 1, y: 0, scale: 1 }}
          transition={{ duration: 0.5, ease: "easeOut" }}
          className="deck-panel diagonal-cut my-auto flex shrink-0 flex-col items-center px-7 py-7 text-center"
        >
          <motion.div
            initial={{ scale: 0.8, opacity: 0 }}
            animate={{ scale: 1, opacity: 1 }}
            transition={{ delay: 0.15, duration: 0.4 }}
            className="drop-shadow-[0_0_14px_rgba(34,211,238,0.45)]"
          >
            <div className="diagonal-cut h-16 w-16 bg-primary/45 p-px">
              <img src="/logo.png" alt="" draggable={false} className="diagonal-cut h-full w-full bg-background object-cover" />
            </div>
          </motion.div>
          <span className="panel-caption mt-4">{t("login.identity_gate")}</span>
          <h2 className="mt-1 text-2xl font-bold text-foreground">{t("login.welcome")}</h2>
          <p className="mt-1 text-sm text-muted-foreground">{codeStep ? t("login.2fa_subtitle") : t("login.subtitle")}</p>

          <form onSubmit={submit} noValidate className="mt-5 flex w-full flex-col gap-3 text-left">
            {codeStep ? (
              <FloatingInput
                key="totp"
                id="totp"
                label={t("login.2fa_code")}
                type="text"
                inputMode="numeric"
                autoComplete="one-time-code"
                required
                autoFocus
                value={code}
                invalid={emptyFields.includes("totp")}
                onChange={(event) => {
                  setCode(codeDigits(event.target.value));
                  fieldChanged("totp");
                }}
              />
            ) : (
              <>
                <FloatingInput
                  id="username"
                  label={t("login.username")}
                  type="text"
                  autoComplete="username"
                  required
                  value={username}
                  invalid={emptyFields.includes("username")}
                  onChange={(event) => {
                    setUsername(event.target.value);
                    fieldChanged("username");
                  }}
                />
                <FloatingInput
                  id="password"
                  label={t("login.password")}
                  type="password"
                  autoComplete="current-password"
                  required
                  value={password}
                  invalid={emptyFields.includes("password")}
                  onChange={(event) => {
                    setPassword(event.target.value);
                    fieldChanged("password");
                  }}
                />
              </>
            )}
            {error && (
              <motion.div
                role="alert"
                initial={{ opacity: 0, y: -4 }}
                animate={{ opacity: 1, y: 0 }}
                className="rounded-md border border-red-500/30 bg-red-500/10 px-3 py-2 text-xs text-red-400"
              >
                {error}
              </motion.div>
            )}
            <ActionButton type="submit" loading={busy} className="mt-1 w-full">
              {t("login.submit")}
            </ActionButton>
            {codeStep && (
              <button
                type="button"
                onClick={leaveCodeStep}
                className="self-center text-xs text-muted-foreground transition-colors hover:text-foreground"
              >
                {t("login.back")}
              </button>
            )}
          </form>
        </motion.section>
      </div>
    </div>
  );
}
