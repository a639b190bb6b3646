// The screens that follow the boot splash, each its own file of the built
// page. The entry script started fetching the first-run and sign-in screens
// (./startup); they are taken up here at once, so that either is drawn without
// a wait when the boot splash has gone.
import { lazyPart } from "../lib/lazyPart";

export const LanguageSetupScreenPart = lazyPart(() => import("./LanguageSetupScreen").then((m) => m.LanguageSetupScreen));
export const LoginScreenPart = lazyPart(() => import("./LoginScreen").then((m) => m.LoginScreen));
export const SidebarPart = lazyPart(() => import("./Sidebar").then((m) => m.Sidebar));

for (const part of [LanguageSetupScreenPart, LoginScreenPart]) void part.preload().catch(() => undefined);
