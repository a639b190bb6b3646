// The screens that follow the boot splash, each its own file of the built
// page. The entry script starts fetching the first-run and sign-in screens
// (./startup); these parts then find them loaded.
import { lazyPart } from "../lib/lazyPart";

export const LanguageSetupScreenPart = lazyPart(() => import("./LanguageSetupScreen").then((m) => m.LanguageSetupScreen));
export const LoginScreenPart = lazyPart(() => import("./LoginScreen").then((m) => m.LoginScreen));
export const SidebarPart = lazyPart(() => import("./Sidebar").then((m) => m.Sidebar));
