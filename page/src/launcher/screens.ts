// The screens that follow the boot splash, each its own file of the built
// page. The entry script started fetching the first-run and sign-in screens
// (./startup); they are taken up here at once, so that either is drawn without
// a wait when the boot splash has gone. The launcher changes to a screen only
// once its code is here; should a fetch fail, the screen goes on showing the
// boot splash, and the sidebar an empty column of its own, until a fetch
// succeeds.
import { createElement } from "react";

import { lazyPart } from "../lib/lazyPart";
import { BootSplash } from "./BootSplash";
import { SidebarLoading } from "./LoadingStates";

export const LanguageSetupScreenPart = lazyPart(
  () => import("./LanguageSetupScreen").then((m) => m.LanguageSetupScreen),
  createElement(BootSplash),
);
export const LoginScreenPart = lazyPart(() => import("./LoginScreen").then((m) => m.LoginScreen), createElement(BootSplash));
export const SidebarPart = lazyPart(() => import("./Sidebar").then((m) => m.Sidebar), createElement(SidebarLoading));

for (const part of [LanguageSetupScreenPart, LoginScreenPart]) void part.preload().catch(() => undefined);
