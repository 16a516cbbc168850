// Display names of the applications a dictation was made in, by bundle identifier.
export const APP_NAMES: Readonly<Record<string, string>> = Object.freeze({
  "com.tavlo.tavlo": "Tavlo",
  "com.tavlo.tavlo.debug": "Tavlo",
  "com.tavlo.tavlo.dev": "Tavlo",
  "com.apple.mail": "Mail",
  "com.apple.MobileSMS": "Messages",
  "com.apple.Notes": "Notes",
  "com.apple.Safari": "Safari",
  "com.apple.dt.Xcode": "Xcode",
  "com.apple.Terminal": "Terminal",
  "com.apple.finder": "Finder",
  "com.apple.iCal": "Calendar",
  "com.apple.reminders": "Reminders",
  "com.apple.TextEdit": "TextEdit",
  "com.anthropic.claudefordesktop": "Claude",
  "com.google.Chrome": "Chrome",
  "com.microsoft.VSCode": "VS Code",
  "com.microsoft.Word": "Word",
  "com.microsoft.Excel": "Excel",
  "com.microsoft.Powerpoint": "PowerPoint",
  "com.microsoft.Outlook": "Outlook",
  "com.microsoft.teams2": "Teams",
  "com.tinyspeck.slackmacgap": "Slack",
  "com.hnc.Discord": "Discord",
  "notion.id": "Notion",
  "com.figma.Desktop": "Figma",
  "com.linear": "Linear",
  "us.zoom.xos": "Zoom",
});

// The table's identifiers mix cases, so the lower-case fallback compares lower-case forms.
const byLowerCase = new Map(Object.entries(APP_NAMES).map(([id, name]) => [id.toLowerCase(), name]));

export function appDisplayName(identifier: string): string {
  const exact = Object.hasOwn(APP_NAMES, identifier) ? APP_NAMES[identifier] : undefined;
  return exact ?? byLowerCase.get(identifier.toLowerCase()) ?? identifier;
}
