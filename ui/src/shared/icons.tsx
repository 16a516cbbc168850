// The outline icons the front end uses, by name. An icon never grows or shrinks in a flex
// row; a given style is merged over that.
import type { CSSProperties } from "react";
import {
  IconAppWindow, IconArrowBackUp, IconArrowForwardUp, IconArrowsShuffle, IconBell, IconBluetooth, IconBook2,
  IconBrandWhatsapp, IconChartBar, IconCheck, IconChevronDown, IconChevronUp, IconCloud, IconCode, IconCopy,
  IconCornerDownLeft, IconDownload, IconFile, IconFilter, IconFlame, IconGripVertical, IconHome, IconInfoCircle,
  IconKeyboard, IconListCheck, IconLock, IconMail, IconMicrophone, IconPaperclip, IconPencil, IconPlayerRecord,
  IconPlus, IconScreenshot, IconSearch, IconSettings, IconShieldCheck, IconTag, IconTerminal2, IconX,
} from "@tabler/icons-react";

export const ICONS = {
  home: IconHome,
  insights: IconChartBar,
  dictionary: IconBook2,
  snippets: IconCode,
  tasks: IconListCheck,
  transforms: IconArrowsShuffle,
  notes: IconPencil,
  settings: IconSettings,
  search: IconSearch,
  plus: IconPlus,
  close: IconX,
  mic: IconMicrophone,
  bluetooth: IconBluetooth,
  info: IconInfoCircle,
  filter: IconFilter,
  tag: IconTag,
  commands: IconTerminal2,
  enter: IconCornerDownLeft,
  undo: IconArrowBackUp,
  redo: IconArrowForwardUp,
  copy: IconCopy,
  check: IconCheck,
  chevronUp: IconChevronUp,
  chevronDown: IconChevronDown,
  bell: IconBell,
  record: IconPlayerRecord,
  download: IconDownload,
  app: IconAppWindow,
  mail: IconMail,
  whatsapp: IconBrandWhatsapp,
  clip: IconPaperclip,
  shield: IconShieldCheck,
  flame: IconFlame,
  grip: IconGripVertical,
  lock: IconLock,
  keyboard: IconKeyboard,
  cloud: IconCloud,
  screenshot: IconScreenshot,
  file: IconFile,
} as const;

export type IconName = keyof typeof ICONS;

export interface IconProps {
  name: IconName;
  size?: number;
  strokeWidth?: number;
  style?: CSSProperties;
}

export function Icon({ name, size = 18, strokeWidth = 1.7, style }: IconProps) {
  const Glyph = ICONS[name];
  return <Glyph size={size} stroke={strokeWidth} style={{ flexShrink: 0, flexGrow: 0, ...style }} aria-hidden="true" />;
}
