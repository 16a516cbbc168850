// What only the hub uses of the theme: the light and dark themes, the token names and the
// document's base styles.
export { BACKGROUNDS, DEFAULT_BACKGROUND, applyBackgroundMode, cssVariableName, type BackgroundMode } from "./theme/background";
export { hubTokens, type HubToken } from "./theme/hubTokens";
export { prepareHubDocument, HUB_BASE_CSS } from "./theme/hubDocument";
