// Setup and settings page of Vantu Desktop. A plain script, loaded with defer:
// it talks to the desktop only through __SHELL__ and keeps no state between loads.
"use strict";

/**
 * @typedef {object} DesktopSettings
 * @property {string | null} serverUrl
 * @property {boolean} closeToTray
 * @property {boolean} startMinimized
 * @property {boolean} showBadge
 * @property {boolean} notifications
 * @property {boolean} autostart
 * @property {string} version
 * @property {string} platform
 * @property {boolean} canRegisterMailto
 */

/**
 * @typedef {object} ProbeResult
 * @property {boolean} ok
 * @property {string} normalizedOrigin
 * @property {string} [error]
 */

/**
 * @typedef {object} MailtoResult
 * @property {boolean} ok
 * @property {string} [error]
 */

/**
 * @typedef {object} SyncStatus
 * @property {"off" | "idle" | "syncing" | "paused" | "error"} state
 * @property {string} message
 */

/**
 * The Drive sync as the service shows it to the page; it never holds the password.
 * @typedef {object} SyncPublicState
 * @property {boolean} configured
 * @property {string} serverUrl
 * @property {string} email
 * @property {string} localDir
 * @property {string} remoteBase
 * @property {number} [intervalMs]
 * @property {string[]} excludes
 * @property {number} [uploadLimitKbps]
 * @property {number} [downloadLimitKbps]
 * @property {boolean} paused
 * @property {number} conflicts
 * @property {SyncStatus} status
 */

/**
 * @typedef {object} Conflict
 * @property {string} path
 * @property {string} conflictCopy
 * @property {number} detectedMs
 */

/**
 * @typedef {object} ActivityEntry
 * @property {number} tsMs
 * @property {string} kind
 * @property {string} [path]
 * @property {string} [detail]
 */

/** @typedef {"local" | "remote" | "both"} Resolution */

/** @typedef {"info" | "ok" | "error"} StatusKind */
/** @typedef {"closeToTray" | "startMinimized" | "showBadge" | "notifications"} ToggleKey */

const EN = {
  title: "Vantu Desktop",
  tagline: "Mail, calendar, chat and files — your workspace, self-hosted.",
  serverLabel: "Server URL",
  placeholder: "https://vantu.example.com",
  connect: "Connect",
  connecting: "Connecting…",
  detected: "Vantu server detected",
  connectError: "Could not reach a Vantu server at this address",
  invalidUrl: "Enter a valid server URL",
  settingsTitle: "Desktop settings",
  server: "Server",
  change: "Change",
  confirmChange:
    "Connect to a different server? The app will reload and you may need to sign in again.",
  cancel: "Cancel",
  disconnect: "Disconnect",
  notConfigured: "No server configured",
  closeToTray: "Close to tray instead of quitting",
  startMinimized: "Start minimized",
  showBadge: "Show unread badge",
  notifications: "Show desktop notifications",
  autostart: "Start Vantu Desktop at login",
  defaultMailer: "Set as default email client",
  mailtoDone: "Vantu Desktop is now your default email client",
  mailtoError: "Could not register as default email client",
  about: "About",
  version: "Version",
  platform: "Platform",
  loadError: "Could not load settings",
  saveError: "Could not save setting",
  syncTitle: "Drive sync",
  syncHint:
    "Keep a folder on this computer in sync with your Vantu Drive. Two-way — nothing is silently overwritten.",
  syncSetup: "Set up",
  syncEmail: "Email",
  syncPassword: "Password",
  syncPasswordKeep: "(unchanged)",
  syncFolder: "Local folder",
  syncRemoteBase: "Drive sub-folder (optional)",
  syncRemoteBaseHint: "leave empty to sync the whole drive",
  syncConnect: "Connect & sync",
  syncNow: "Sync now",
  syncOpenFolder: "Open folder",
  syncDisconnect: "Stop syncing",
  syncNotConfigured: "Not set up",
  syncConnectError: "Could not connect",
  syncPause: "Pause",
  syncResume: "Resume",
  syncOptions: "Options",
  syncActivityBtn: "Activity",
  syncActivity: "Recent activity",
  syncActivityEmpty: "No activity yet.",
  syncConflicts: "Conflicts",
  syncConflictsHint: "These files changed in two places at once. Pick which version to keep.",
  syncKeepLocal: "Keep mine",
  syncKeepRemote: "Keep server",
  syncKeepBoth: "Keep both",
  syncResolveError: "Could not resolve the conflict",
  syncInterval: "Check every",
  syncExcludes: "Don’t sync (one per line)",
  syncExcludesHint: "e.g. *.tmp, node_modules, build/cache",
  syncUpLimit: "Upload limit (KB/s, 0 = no limit)",
  syncDownLimit: "Download limit (KB/s, 0 = no limit)",
  saveBtn: "Save",
  syncOptionsSaved: "Saved",
  syncOptionsError: "Could not save options",
};

/** @typedef {keyof typeof EN} MsgKey */
/** @typedef {Record<MsgKey, string>} Messages */

/** @type {Record<string, Messages>} */
const STRINGS = {
  en: EN,
  nl: {
    title: "Vantu Desktop",
    tagline: "Mail, agenda, chat en bestanden — je eigen werkplek, zelf gehost.",
    serverLabel: "Server-URL",
    placeholder: "https://vantu.example.com",
    connect: "Verbinden",
    connecting: "Verbinden…",
    detected: "Vantu-server gevonden",
    connectError: "Geen Vantu-server bereikbaar op dit adres",
    invalidUrl: "Voer een geldige server-URL in",
    settingsTitle: "Desktopinstellingen",
    server: "Server",
    change: "Wijzigen",
    confirmChange:
      "Verbinden met een andere server? De app wordt opnieuw geladen en misschien moet je opnieuw inloggen.",
    cancel: "Annuleren",
    disconnect: "Ontkoppelen",
    notConfigured: "Geen server ingesteld",
    closeToTray: "Bij sluiten naar het systeemvak in plaats van afsluiten",
    startMinimized: "Geminimaliseerd starten",
    showBadge: "Badge voor ongelezen items tonen",
    notifications: "Bureaubladmeldingen tonen",
    autostart: "Vantu Desktop starten bij aanmelden",
    defaultMailer: "Instellen als standaard e-mailprogramma",
    mailtoDone: "Vantu Desktop is nu je standaard e-mailprogramma",
    mailtoError: "Kan niet instellen als standaard e-mailprogramma",
    about: "Over",
    version: "Versie",
    platform: "Platform",
    loadError: "Kan instellingen niet laden",
    saveError: "Kan instelling niet opslaan",
    syncTitle: "Drive-synchronisatie",
    syncHint:
      "Houd een map op deze computer gelijk met je Vantu Drive. In twee richtingen — er wordt nooit ongemerkt iets overschreven.",
    syncSetup: "Instellen",
    syncEmail: "E-mail",
    syncPassword: "Wachtwoord",
    syncPasswordKeep: "(ongewijzigd)",
    syncFolder: "Lokale map",
    syncRemoteBase: "Submap op Drive (optioneel)",
    syncRemoteBaseHint: "leeg laten om de hele drive te synchroniseren",
    syncConnect: "Verbinden en synchroniseren",
    syncNow: "Nu synchroniseren",
    syncOpenFolder: "Map openen",
    syncDisconnect: "Synchronisatie stoppen",
    syncNotConfigured: "Niet ingesteld",
    syncConnectError: "Kan geen verbinding maken",
    syncPause: "Pauzeren",
    syncResume: "Hervatten",
    syncOptions: "Opties",
    syncActivityBtn: "Activiteit",
    syncActivity: "Recente activiteit",
    syncActivityEmpty: "Nog geen activiteit.",
    syncConflicts: "Conflicten",
    syncConflictsHint:
      "Deze bestanden zijn op twee plaatsen tegelijk gewijzigd. Kies welke versie je wilt houden.",
    syncKeepLocal: "Mijn versie houden",
    syncKeepRemote: "Serverversie houden",
    syncKeepBoth: "Beide houden",
    syncResolveError: "Kan het conflict niet oplossen",
    syncInterval: "Controleren elke",
    syncExcludes: "Niet synchroniseren (één per regel)",
    syncExcludesHint: "bijv. *.tmp, node_modules, build/cache",
    syncUpLimit: "Uploadlimiet (KB/s, 0 = geen limiet)",
    syncDownLimit: "Downloadlimiet (KB/s, 0 = geen limiet)",
    saveBtn: "Opslaan",
    syncOptionsSaved: "Opgeslagen",
    syncOptionsError: "Kan opties niet opslaan",
  },
  de: {
    title: "Vantu Desktop",
    tagline: "Mail, Kalender, Chat und Dateien — Ihr Arbeitsplatz, selbst gehostet.",
    serverLabel: "Server-URL",
    placeholder: "https://vantu.example.com",
    connect: "Verbinden",
    connecting: "Verbindung wird hergestellt…",
    detected: "Vantu-Server erkannt",
    connectError: "Unter dieser Adresse ist kein Vantu-Server erreichbar",
    invalidUrl: "Geben Sie eine gültige Server-URL ein",
    settingsTitle: "Desktop-Einstellungen",
    server: "Server",
    change: "Ändern",
    confirmChange:
      "Mit einem anderen Server verbinden? Die App wird neu geladen, und Sie müssen sich eventuell erneut anmelden.",
    cancel: "Abbrechen",
    disconnect: "Trennen",
    notConfigured: "Kein Server eingerichtet",
    closeToTray: "Beim Schließen in den Infobereich statt beenden",
    startMinimized: "Minimiert starten",
    showBadge: "Zähler für Ungelesenes anzeigen",
    notifications: "Desktop-Benachrichtigungen anzeigen",
    autostart: "Vantu Desktop bei der Anmeldung starten",
    defaultMailer: "Als Standard-E-Mail-Programm festlegen",
    mailtoDone: "Vantu Desktop ist jetzt Ihr Standard-E-Mail-Programm",
    mailtoError: "Konnte nicht als Standard-E-Mail-Programm festgelegt werden",
    about: "Info",
    version: "Version",
    platform: "Plattform",
    loadError: "Einstellungen konnten nicht geladen werden",
    saveError: "Einstellung konnte nicht gespeichert werden",
    syncTitle: "Drive-Synchronisierung",
    syncHint:
      "Halten Sie einen Ordner auf diesem Computer mit Ihrem Vantu Drive synchron. In beide Richtungen — nichts wird unbemerkt überschrieben.",
    syncSetup: "Einrichten",
    syncEmail: "E-Mail",
    syncPassword: "Passwort",
    syncPasswordKeep: "(unverändert)",
    syncFolder: "Lokaler Ordner",
    syncRemoteBase: "Unterordner im Drive (optional)",
    syncRemoteBaseHint: "leer lassen, um das ganze Drive zu synchronisieren",
    syncConnect: "Verbinden und synchronisieren",
    syncNow: "Jetzt synchronisieren",
    syncOpenFolder: "Ordner öffnen",
    syncDisconnect: "Synchronisierung beenden",
    syncNotConfigured: "Nicht eingerichtet",
    syncConnectError: "Verbindung fehlgeschlagen",
    syncPause: "Pausieren",
    syncResume: "Fortsetzen",
    syncOptions: "Optionen",
    syncActivityBtn: "Aktivität",
    syncActivity: "Letzte Aktivität",
    syncActivityEmpty: "Noch keine Aktivität.",
    syncConflicts: "Konflikte",
    syncConflictsHint:
      "Diese Dateien wurden gleichzeitig an zwei Stellen geändert. Wählen Sie, welche Version bleiben soll.",
    syncKeepLocal: "Meine behalten",
    syncKeepRemote: "Server-Version behalten",
    syncKeepBoth: "Beide behalten",
    syncResolveError: "Der Konflikt konnte nicht gelöst werden",
    syncInterval: "Prüfen alle",
    syncExcludes: "Nicht synchronisieren (ein Eintrag pro Zeile)",
    syncExcludesHint: "z. B. *.tmp, node_modules, build/cache",
    syncUpLimit: "Upload-Limit (KB/s, 0 = unbegrenzt)",
    syncDownLimit: "Download-Limit (KB/s, 0 = unbegrenzt)",
    saveBtn: "Speichern",
    syncOptionsSaved: "Gespeichert",
    syncOptionsError: "Optionen konnten nicht gespeichert werden",
  },
  fr: {
    title: "Vantu Desktop",
    tagline: "Messagerie, agenda, chat et fichiers — votre espace de travail, auto-hébergé.",
    serverLabel: "URL du serveur",
    placeholder: "https://vantu.example.com",
    connect: "Se connecter",
    connecting: "Connexion…",
    detected: "Serveur Vantu détecté",
    connectError: "Impossible de joindre un serveur Vantu à cette adresse",
    invalidUrl: "Saisissez une URL de serveur valide",
    settingsTitle: "Paramètres de l’application",
    server: "Serveur",
    change: "Modifier",
    confirmChange:
      "Se connecter à un autre serveur\u202f? L’application va se recharger et vous devrez peut-être vous reconnecter.",
    cancel: "Annuler",
    disconnect: "Se déconnecter",
    notConfigured: "Aucun serveur configuré",
    closeToTray: "Réduire dans la zone de notification au lieu de quitter",
    startMinimized: "Démarrer en mode réduit",
    showBadge: "Afficher le badge des éléments non lus",
    notifications: "Afficher les notifications sur le bureau",
    autostart: "Lancer Vantu Desktop à l’ouverture de session",
    defaultMailer: "Définir comme client de messagerie par défaut",
    mailtoDone: "Vantu Desktop est désormais votre client de messagerie par défaut",
    mailtoError: "Impossible de définir Vantu Desktop comme client de messagerie par défaut",
    about: "À propos",
    version: "Version",
    platform: "Plateforme",
    loadError: "Impossible de charger les paramètres",
    saveError: "Impossible d’enregistrer le paramètre",
    syncTitle: "Synchronisation Drive",
    syncHint:
      "Gardez un dossier de cet ordinateur synchronisé avec votre Vantu Drive. Dans les deux sens — rien n’est écrasé à votre insu.",
    syncSetup: "Configurer",
    syncEmail: "Adresse e-mail",
    syncPassword: "Mot de passe",
    syncPasswordKeep: "(inchangé)",
    syncFolder: "Dossier local",
    syncRemoteBase: "Sous-dossier du Drive (facultatif)",
    syncRemoteBaseHint: "laisser vide pour synchroniser tout le Drive",
    syncConnect: "Connecter et synchroniser",
    syncNow: "Synchroniser maintenant",
    syncOpenFolder: "Ouvrir le dossier",
    syncDisconnect: "Arrêter la synchronisation",
    syncNotConfigured: "Non configurée",
    syncConnectError: "Connexion impossible",
    syncPause: "Suspendre",
    syncResume: "Reprendre",
    syncOptions: "Options",
    syncActivityBtn: "Activité",
    syncActivity: "Activité récente",
    syncActivityEmpty: "Aucune activité pour l’instant.",
    syncConflicts: "Conflits",
    syncConflictsHint:
      "Ces fichiers ont été modifiés à deux endroits en même temps. Choisissez la version à conserver.",
    syncKeepLocal: "Garder la mienne",
    syncKeepRemote: "Garder celle du serveur",
    syncKeepBoth: "Garder les deux",
    syncResolveError: "Impossible de résoudre le conflit",
    syncInterval: "Vérifier toutes les",
    syncExcludes: "Ne pas synchroniser (un par ligne)",
    syncExcludesHint: "p. ex. *.tmp, node_modules, build/cache",
    syncUpLimit: "Limite d’envoi (Ko/s, 0 = aucune limite)",
    syncDownLimit: "Limite de réception (Ko/s, 0 = aucune limite)",
    saveBtn: "Enregistrer",
    syncOptionsSaved: "Enregistré",
    syncOptionsError: "Impossible d’enregistrer les options",
  },
  it: {
    title: "Vantu Desktop",
    tagline: "Posta, calendario, chat e file — il tuo spazio di lavoro, ospitato da te.",
    serverLabel: "URL del server",
    placeholder: "https://vantu.example.com",
    connect: "Connetti",
    connecting: "Connessione in corso…",
    detected: "Server Vantu rilevato",
    connectError: "Impossibile raggiungere un server Vantu a questo indirizzo",
    invalidUrl: "Inserisci un URL del server valido",
    settingsTitle: "Impostazioni desktop",
    server: "Server",
    change: "Cambia",
    confirmChange:
      "Connettersi a un altro server? L’app verrà ricaricata e potrebbe essere necessario accedere di nuovo.",
    cancel: "Annulla",
    disconnect: "Disconnetti",
    notConfigured: "Nessun server configurato",
    closeToTray: "Riduci nell’area di notifica invece di uscire",
    startMinimized: "Avvia ridotto a icona",
    showBadge: "Mostra il badge dei non letti",
    notifications: "Mostra le notifiche sul desktop",
    autostart: "Avvia Vantu Desktop all’accesso",
    defaultMailer: "Imposta come client di posta predefinito",
    mailtoDone: "Vantu Desktop è ora il tuo client di posta predefinito",
    mailtoError: "Impossibile impostare come client di posta predefinito",
    about: "Informazioni",
    version: "Versione",
    platform: "Piattaforma",
    loadError: "Impossibile caricare le impostazioni",
    saveError: "Impossibile salvare l’impostazione",
    syncTitle: "Sincronizzazione Drive",
    syncHint:
      "Mantieni una cartella di questo computer sincronizzata con il tuo Vantu Drive. In entrambe le direzioni — nulla viene sovrascritto di nascosto.",
    syncSetup: "Configura",
    syncEmail: "Email",
    syncPassword: "Password",
    syncPasswordKeep: "(invariata)",
    syncFolder: "Cartella locale",
    syncRemoteBase: "Sottocartella del Drive (facoltativa)",
    syncRemoteBaseHint: "lascia vuoto per sincronizzare l’intero Drive",
    syncConnect: "Connetti e sincronizza",
    syncNow: "Sincronizza ora",
    syncOpenFolder: "Apri cartella",
    syncDisconnect: "Interrompi la sincronizzazione",
    syncNotConfigured: "Non configurata",
    syncConnectError: "Impossibile connettersi",
    syncPause: "Sospendi",
    syncResume: "Riprendi",
    syncOptions: "Opzioni",
    syncActivityBtn: "Attività",
    syncActivity: "Attività recenti",
    syncActivityEmpty: "Ancora nessuna attività.",
    syncConflicts: "Conflitti",
    syncConflictsHint:
      "Questi file sono stati modificati in due posti contemporaneamente. Scegli quale versione tenere.",
    syncKeepLocal: "Tieni la mia",
    syncKeepRemote: "Tieni quella del server",
    syncKeepBoth: "Tienile entrambe",
    syncResolveError: "Impossibile risolvere il conflitto",
    syncInterval: "Controlla ogni",
    syncExcludes: "Non sincronizzare (uno per riga)",
    syncExcludesHint: "ad es. *.tmp, node_modules, build/cache",
    syncUpLimit: "Limite di upload (KB/s, 0 = nessun limite)",
    syncDownLimit: "Limite di download (KB/s, 0 = nessun limite)",
    saveBtn: "Salva",
    syncOptionsSaved: "Salvato",
    syncOptionsError: "Impossibile salvare le opzioni",
  },
  es: {
    title: "Vantu Desktop",
    tagline: "Correo, calendario, chat y archivos — tu espacio de trabajo, autoalojado.",
    serverLabel: "URL del servidor",
    placeholder: "https://vantu.example.com",
    connect: "Conectar",
    connecting: "Conectando…",
    detected: "Servidor Vantu detectado",
    connectError: "No se pudo contactar con un servidor Vantu en esta dirección",
    invalidUrl: "Introduce una URL de servidor válida",
    settingsTitle: "Ajustes de escritorio",
    server: "Servidor",
    change: "Cambiar",
    confirmChange:
      "¿Conectarse a otro servidor? La aplicación se volverá a cargar y puede que tengas que iniciar sesión de nuevo.",
    cancel: "Cancelar",
    disconnect: "Desconectar",
    notConfigured: "Ningún servidor configurado",
    closeToTray: "Al cerrar, minimizar a la bandeja en lugar de salir",
    startMinimized: "Iniciar minimizado",
    showBadge: "Mostrar el contador de no leídos",
    notifications: "Mostrar notificaciones de escritorio",
    autostart: "Iniciar Vantu Desktop al iniciar sesión",
    defaultMailer: "Establecer como cliente de correo predeterminado",
    mailtoDone: "Vantu Desktop es ahora tu cliente de correo predeterminado",
    mailtoError: "No se pudo establecer como cliente de correo predeterminado",
    about: "Acerca de",
    version: "Versión",
    platform: "Plataforma",
    loadError: "No se pudieron cargar los ajustes",
    saveError: "No se pudo guardar el ajuste",
    syncTitle: "Sincronización de Drive",
    syncHint:
      "Mantén una carpeta de este equipo sincronizada con tu Vantu Drive. En ambos sentidos — nada se sobrescribe sin avisar.",
    syncSetup: "Configurar",
    syncEmail: "Correo electrónico",
    syncPassword: "Contraseña",
    syncPasswordKeep: "(sin cambios)",
    syncFolder: "Carpeta local",
    syncRemoteBase: "Subcarpeta de Drive (opcional)",
    syncRemoteBaseHint: "déjalo vacío para sincronizar todo el Drive",
    syncConnect: "Conectar y sincronizar",
    syncNow: "Sincronizar ahora",
    syncOpenFolder: "Abrir carpeta",
    syncDisconnect: "Dejar de sincronizar",
    syncNotConfigured: "Sin configurar",
    syncConnectError: "No se pudo conectar",
    syncPause: "Pausar",
    syncResume: "Reanudar",
    syncOptions: "Opciones",
    syncActivityBtn: "Actividad",
    syncActivity: "Actividad reciente",
    syncActivityEmpty: "Todavía no hay actividad.",
    syncConflicts: "Conflictos",
    syncConflictsHint:
      "Estos archivos cambiaron en dos sitios a la vez. Elige qué versión quieres conservar.",
    syncKeepLocal: "Conservar la mía",
    syncKeepRemote: "Conservar la del servidor",
    syncKeepBoth: "Conservar ambas",
    syncResolveError: "No se pudo resolver el conflicto",
    syncInterval: "Comprobar cada",
    syncExcludes: "No sincronizar (uno por línea)",
    syncExcludesHint: "p. ej., *.tmp, node_modules, build/cache",
    syncUpLimit: "Límite de subida (KB/s, 0 = sin límite)",
    syncDownLimit: "Límite de bajada (KB/s, 0 = sin límite)",
    saveBtn: "Guardar",
    syncOptionsSaved: "Guardado",
    syncOptionsError: "No se pudieron guardar las opciones",
  },
};

const LANG = (navigator.language || "en").slice(0, 2).toLowerCase();

/** The document's language: LANG when there is a dictionary for it. */
const PAGE_LANG = Object.hasOwn(STRINGS, LANG) ? LANG : "en";

/** @type {Messages} */
const MESSAGES = Object.hasOwn(STRINGS, LANG) ? STRINGS[LANG] : EN;

/** @type {Intl.RelativeTimeFormat | null} */
const RTF = (() => {
  try {
    return new Intl.RelativeTimeFormat(PAGE_LANG, { numeric: "auto" });
  } catch {
    return null;
  }
})();

/** @type {Record<string, { symbol: string, cls: string }>} */
const ACTIVITY_ICONS = {
  upload: { symbol: "↑", cls: "up" },
  download: { symbol: "↓", cls: "down" },
  deleteLocal: { symbol: "×", cls: "del" },
  deleteRemote: { symbol: "×", cls: "del" },
  mkdirLocal: { symbol: "+", cls: "del" },
  mkdirRemote: { symbol: "+", cls: "del" },
  conflict: { symbol: "⚠", cls: "warn" },
  error: { symbol: "!", cls: "err" },
  resolveKeepLocal: { symbol: "✓", cls: "down" },
  resolveKeepRemote: { symbol: "✓", cls: "down" },
  resolveKeepBoth: { symbol: "✓", cls: "down" },
};

/** The resolve buttons of a conflict row, in order, and the resolution each sends. */
/** @type {readonly [MsgKey, Resolution][]} */
const RESOLVE_BUTTONS = [
  ["syncKeepLocal", "local"],
  ["syncKeepRemote", "remote"],
  ["syncKeepBoth", "both"],
];

/** @type {readonly ToggleKey[]} */
const TOGGLE_KEYS = ["closeToTray", "startMinimized", "showBadge", "notifications"];

/**
 * The server origin last shown in the server row; null when none is stored.
 * @type {string | null}
 */
let currentServer = null;

/**
 * The Drive sync state last rendered; null until the first one arrives.
 * @type {SyncPublicState | null}
 */
let syncState = null;

/**
 * Calls a shell command. Outside the shell this rejects at once, so no call is ever a silent no-op.
 * @template T
 * @param {string} cmd
 * @param {Record<string, unknown>} [args]
 * @returns {Promise<T>}
 */
function invoke(cmd, args) {
  const shell = window.__SHELL__;
  if (!shell) {
    return Promise.reject(new Error("the desktop shell's script interface is unavailable"));
  }
  return shell.core.invoke(cmd, args);
}

/**
 * @param {string} key
 * @returns {key is MsgKey}
 */
function isMsgKey(key) {
  return Object.hasOwn(EN, key);
}

/**
 * @param {MsgKey} key
 * @returns {string}
 */
function t(key) {
  return Object.hasOwn(MESSAGES, key) ? MESSAGES[key] : EN[key];
}

/**
 * @param {string} id
 * @returns {HTMLElement}
 */
function $(id) {
  const node = document.getElementById(id);
  if (!node) throw new Error("missing #" + id);
  return node;
}

/**
 * @param {string} id
 * @returns {HTMLInputElement}
 */
function $input(id) {
  const node = $(id);
  if (!(node instanceof HTMLInputElement)) throw new Error(id + " is not an input");
  return node;
}

/**
 * @param {string} id
 * @returns {HTMLButtonElement}
 */
function $button(id) {
  const node = $(id);
  if (!(node instanceof HTMLButtonElement)) throw new Error(id + " is not a button");
  return node;
}

/**
 * @param {string} id
 * @returns {HTMLSelectElement}
 */
function $select(id) {
  const node = $(id);
  if (!(node instanceof HTMLSelectElement)) throw new Error(id + " is not a select");
  return node;
}

/**
 * @param {string} id
 * @returns {HTMLTextAreaElement}
 */
function $textarea(id) {
  const node = $(id);
  if (!(node instanceof HTMLTextAreaElement)) throw new Error(id + " is not a text area");
  return node;
}

/**
 * @param {unknown} err
 * @returns {string}
 */
function errText(err) {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

/**
 * @param {string} base
 * @param {unknown} detail
 * @returns {string}
 */
function withDetail(base, detail) {
  return typeof detail === "string" && detail !== "" ? base + " — " + detail : base;
}

/**
 * @param {number} ms
 * @returns {Promise<void>}
 */
function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/**
 * @param {HTMLElement} line
 * @param {string} text
 * @param {StatusKind} kind
 */
function setStatus(line, text, kind) {
  line.textContent = text;
  line.classList.remove("info", "ok", "error");
  line.classList.add(kind);
  line.hidden = false;
}

/** @param {HTMLElement} line */
function clearStatus(line) {
  line.hidden = true;
  line.textContent = "";
}

/**
 * @param {HTMLButtonElement} button
 * @param {boolean} busy
 * @param {MsgKey} [idleKey]
 */
function setConnectBusy(button, busy, idleKey = "connect") {
  button.disabled = busy;
  const spinner = button.querySelector(".spinner");
  if (spinner instanceof HTMLElement) spinner.hidden = !busy;
  const label = button.querySelector(".btn-label");
  if (label) label.textContent = busy ? t("connecting") : t(idleKey);
}

const el = {
  viewSetup: $("view-setup"),
  viewSettings: $("view-settings"),
  setupForm: $("setup-form"),
  serverInput: $input("server-input"),
  setupStatus: $("setup-status"),
  connectBtn: $button("connect-btn"),
  settingsStatus: $("settings-status"),
  serverCurrent: $("server-current"),
  changeBtn: $button("change-btn"),
  changePanel: $("change-panel"),
  changeForm: $("change-form"),
  changeInput: $input("change-input"),
  changeStatus: $("change-status"),
  changeConnect: $button("change-connect"),
  changeCancel: $button("change-cancel"),
  disconnectBtn: $button("disconnect-btn"),
  /** @type {Record<ToggleKey, HTMLInputElement>} */
  toggles: {
    closeToTray: $input("toggle-closeToTray"),
    startMinimized: $input("toggle-startMinimized"),
    showBadge: $input("toggle-showBadge"),
    notifications: $input("toggle-notifications"),
  },
  toggleAutostart: $input("toggle-autostart"),
  syncTitle: $("sync-title"),
  syncSummary: $("sync-summary"),
  syncSetupBtn: $button("sync-setup-btn"),
  syncStatusLine: $("sync-status-line"),
  syncActions: $("sync-actions"),
  syncNowBtn: $button("sync-now-btn"),
  syncPauseBtn: $button("sync-pause-btn"),
  syncOpenBtn: $button("sync-open-btn"),
  syncOptionsBtn: $button("sync-options-btn"),
  syncActivityBtn: $button("sync-activity-btn"),
  syncConflicts: $("sync-conflicts"),
  syncConflictsCount: $("sync-conflicts-count"),
  syncConflictsList: $("sync-conflicts-list"),
  syncActivity: $("sync-activity"),
  syncActivityEmpty: $("sync-activity-empty"),
  syncActivityList: $("sync-activity-list"),
  syncOptionsPanel: $("sync-options-panel"),
  syncOptionsForm: $("sync-options-form"),
  syncInterval: $select("sync-interval"),
  syncExcludes: $textarea("sync-excludes"),
  syncUpLimit: $input("sync-up-limit"),
  syncDownLimit: $input("sync-down-limit"),
  syncOptionsStatus: $("sync-options-status"),
  syncOptionsSave: $button("sync-options-save"),
  syncOptionsCancel: $button("sync-options-cancel"),
  syncPanel: $("sync-panel"),
  syncForm: $("sync-form"),
  syncServer: $input("sync-server"),
  syncEmail: $input("sync-email"),
  syncPassword: $input("sync-password"),
  syncDir: $input("sync-dir"),
  syncRemoteBase: $input("sync-remote-base"),
  syncFormStatus: $("sync-form-status"),
  syncConnect: $button("sync-connect"),
  syncCancel: $button("sync-cancel"),
  syncDisconnect: $button("sync-disconnect"),
  mailtoSection: $("mailto-section"),
  mailtoBtn: $button("mailto-btn"),
  mailtoStatus: $("mailto-status"),
  aboutVersion: $("about-version"),
  aboutPlatform: $("about-platform"),
};

function applyI18n() {
  document.documentElement.lang = PAGE_LANG;
  document.title = t("title");
  for (const node of document.querySelectorAll("[data-i18n]")) {
    const key = node.getAttribute("data-i18n") ?? "";
    if (isMsgKey(key) && Object.hasOwn(MESSAGES, key)) node.textContent = MESSAGES[key];
  }
  for (const node of document.querySelectorAll("input[data-i18n-placeholder]")) {
    const key = node.getAttribute("data-i18n-placeholder") ?? "";
    if (node instanceof HTMLInputElement && isMsgKey(key) && Object.hasOwn(MESSAGES, key)) {
      node.placeholder = MESSAGES[key];
    }
  }
}

function route() {
  const view = location.hash === "#settings" ? "settings" : "setup";
  document.body.dataset.view = view;
  el.viewSetup.hidden = view !== "setup";
  el.viewSettings.hidden = view !== "settings";
  if (view === "settings") {
    void loadSettings();
  } else {
    el.serverInput.focus();
  }
}

/**
 * Probes the typed address and, once the server is recognised, hands its origin to the shell,
 * which stores it and restarts; on success the last call never settles.
 * @param {HTMLInputElement} field
 * @param {HTMLButtonElement} button
 * @param {HTMLElement} line
 */
async function connectTo(field, button, line) {
  const url = field.value.trim();
  if (url === "") {
    setStatus(line, t("invalidUrl"), "error");
    field.focus();
    return;
  }
  setConnectBusy(button, true);
  setStatus(line, t("connecting"), "info");
  try {
    /** @type {ProbeResult} */
    const probe = await invoke("probe_server", { url });
    if (!probe.ok) {
      setStatus(line, withDetail(t("connectError"), probe.error), "error");
      setConnectBusy(button, false);
      return;
    }
    setStatus(line, t("detected"), "ok");
    // Long enough for the success to be seen before the program restarts.
    await delay(450);
    await invoke("set_server_url", { url: probe.normalizedOrigin });
  } catch (err) {
    setStatus(line, withDetail(t("connectError"), errText(err)), "error");
    setConnectBusy(button, false);
  }
}

/** @param {string | null} origin */
function setServerRow(origin) {
  currentServer = origin;
  el.serverCurrent.textContent = origin ?? t("notConfigured");
  el.serverCurrent.classList.toggle("muted", origin === null);
  el.disconnectBtn.hidden = origin === null;
}

async function loadSettings() {
  clearStatus(el.settingsStatus);
  try {
    /** @type {DesktopSettings} */
    const settings = await invoke("get_settings");
    setServerRow(settings.serverUrl ?? null);
    for (const key of TOGGLE_KEYS) el.toggles[key].checked = settings[key];
    el.toggleAutostart.checked = settings.autostart;
    el.mailtoSection.hidden = settings.canRegisterMailto !== true;
    el.aboutVersion.textContent = settings.version;
    el.aboutPlatform.textContent = settings.platform;
  } catch (err) {
    setStatus(el.settingsStatus, withDetail(t("loadError"), errText(err)), "error");
  }
  try {
    /** @type {SyncPublicState} */
    const state = await invoke("sync_get_state");
    renderSync(state);
  } catch (err) {
    setStatus(el.syncStatusLine, withDetail(t("loadError"), errText(err)), "error");
  }
}

function openChangePanel() {
  el.changePanel.hidden = false;
  el.changeBtn.setAttribute("aria-expanded", "true");
  el.changeInput.value = currentServer ?? "";
  clearStatus(el.changeStatus);
  setConnectBusy(el.changeConnect, false);
  el.changeInput.focus();
}

function closeChangePanel() {
  el.changePanel.hidden = true;
  el.changeBtn.setAttribute("aria-expanded", "false");
  clearStatus(el.changeStatus);
  setConnectBusy(el.changeConnect, false);
}

function bindSetup() {
  el.setupForm.addEventListener("submit", (e) => {
    e.preventDefault();
    void connectTo(el.serverInput, el.connectBtn, el.setupStatus);
  });
}

/**
 * @param {HTMLInputElement} box
 * @param {(on: boolean) => Promise<boolean>} save the state the switch ends in
 */
function bindSwitch(box, save) {
  box.addEventListener("change", () => {
    const wanted = box.checked;
    save(wanted).then(
      (state) => {
        box.checked = state;
        clearStatus(el.settingsStatus);
      },
      (err) => {
        box.checked = !wanted;
        setStatus(el.settingsStatus, withDetail(t("saveError"), errText(err)), "error");
      },
    );
  });
}

function bindSettings() {
  el.changeBtn.addEventListener("click", () => {
    if (el.changePanel.hidden) openChangePanel();
    else closeChangePanel();
  });
  el.changeCancel.addEventListener("click", closeChangePanel);
  el.changeForm.addEventListener("submit", (e) => {
    e.preventDefault();
    void connectTo(el.changeInput, el.changeConnect, el.changeStatus);
  });

  el.disconnectBtn.addEventListener("click", () => {
    el.disconnectBtn.disabled = true;
    // On success the shell restarts onto the setup view and the call never settles.
    invoke("clear_server").catch((err) => {
      el.disconnectBtn.disabled = false;
      setStatus(el.changeStatus, withDetail(t("saveError"), errText(err)), "error");
    });
  });

  for (const key of TOGGLE_KEYS) {
    bindSwitch(el.toggles[key], (on) => invoke("set_settings", { [key]: on }).then(() => on));
  }
  // The shell's state after the change wins over what was clicked.
  bindSwitch(el.toggleAutostart, (on) => invoke("set_autostart", { enabled: on }));

  el.mailtoBtn.addEventListener("click", async () => {
    el.mailtoBtn.disabled = true;
    clearStatus(el.mailtoStatus);
    try {
      /** @type {MailtoResult} */
      const answer = await invoke("register_mailto");
      if (answer.ok) setStatus(el.mailtoStatus, t("mailtoDone"), "ok");
      else setStatus(el.mailtoStatus, withDetail(t("mailtoError"), answer.error), "error");
    } catch (err) {
      setStatus(el.mailtoStatus, withDetail(t("mailtoError"), errText(err)), "error");
    } finally {
      el.mailtoBtn.disabled = false;
    }
  });
}

// Drive sync section

/**
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @param {string} cls
 * @param {string} [text] put in as plain text
 * @returns {HTMLElementTagNameMap[K]}
 */
function make(tag, cls, text = "") {
  const node = document.createElement(tag);
  node.className = cls;
  node.textContent = text;
  return node;
}

/**
 * An instant as the web view's relative time in the page's language; empty for 0 or none.
 * @param {number | undefined} instant Unix milliseconds
 * @returns {string}
 */
function relTime(instant) {
  if (!instant) return "";
  // Math.round takes halves towards positive infinity, as every rounding below must.
  const seconds = Math.round((instant - Date.now()) / 1000);
  if (!RTF) return new Date(instant).toLocaleString(PAGE_LANG);
  if (Math.abs(seconds) < 60) return RTF.format(seconds, "second");
  const minutes = Math.round(seconds / 60);
  if (Math.abs(minutes) < 60) return RTF.format(minutes, "minute");
  const hours = Math.round(minutes / 60);
  if (Math.abs(hours) < 24) return RTF.format(hours, "hour");
  return RTF.format(Math.round(hours / 24), "day");
}

/**
 * @param {string} kind
 * @returns {{ symbol: string, cls: string }}
 */
function activityIcon(kind) {
  return Object.hasOwn(ACTIVITY_ICONS, kind) ? ACTIVITY_ICONS[kind] : { symbol: "•", cls: "del" };
}

/**
 * @param {SyncStatus} status
 * @param {boolean} configured
 */
function renderSyncStatus(status, configured) {
  if (!configured || status.state === "off") {
    clearStatus(el.syncStatusLine);
    return;
  }
  /** @type {StatusKind} */
  let kind = "ok";
  if (status.state === "error") kind = "error";
  else if (status.state === "syncing" || status.state === "paused") kind = "info";
  setStatus(el.syncStatusLine, status.message, kind);
}

/** @param {boolean} paused */
function updatePauseButton(paused) {
  el.syncPauseBtn.textContent = t(paused ? "syncResume" : "syncPause");
  el.syncPauseBtn.setAttribute("aria-pressed", paused ? "true" : "false");
}

/** @param {SyncPublicState} state */
function renderSync(state) {
  syncState = state;
  if (state.configured) {
    el.syncSummary.textContent = state.localDir;
    el.syncSummary.classList.remove("muted");
    el.syncSetupBtn.textContent = t("change");
    el.syncActions.hidden = false;
    el.syncDisconnect.hidden = false;
    updatePauseButton(state.paused);
    renderConflictBadge(state.conflicts);
  } else {
    el.syncSummary.textContent = t("syncNotConfigured");
    el.syncSummary.classList.add("muted");
    el.syncSetupBtn.textContent = t("syncSetup");
    el.syncActions.hidden = true;
    el.syncDisconnect.hidden = true;
    updatePauseButton(state.paused);
    renderConflictBadge(0);
    setActivityShown(false);
    closeOptionsPanel();
  }
  renderSyncStatus(state.status, state.configured);
}

/** @param {number} count */
function renderConflictBadge(count) {
  el.syncConflictsCount.textContent = String(count);
  if (count > 0) {
    el.syncConflicts.hidden = false;
    void loadConflicts();
  } else {
    el.syncConflicts.hidden = true;
    el.syncConflictsList.replaceChildren();
  }
}

async function loadConflicts() {
  try {
    /** @type {Conflict[]} */
    const list = await invoke("sync_list_conflicts");
    renderConflictItems(list);
  } catch {
    // The rows shown stay.
  }
}

/**
 * Brings a form's answer into view when it appeared below the fold of the small window.
 * @param {HTMLElement} node
 */
function revealAnswer(node) {
  node.scrollIntoView({ block: "nearest" });
}

/** The section's head after a form closed: the status line when shown, else the summary. */
function revealSyncHead() {
  revealAnswer(el.syncStatusLine.hidden ? el.syncSummary : el.syncStatusLine);
}

/** @param {Conflict[]} list */
function renderConflictItems(list) {
  el.syncConflictsList.replaceChildren();
  for (const conflict of list) {
    const actions = make("div", "conflict-actions");
    for (const [key, resolution] of RESOLVE_BUTTONS) {
      const button = make("button", "btn btn-ghost btn-sm", t(key));
      button.type = "button";
      // A click of detail 0 came from the keyboard (Enter or Space).
      button.addEventListener("click", (e) => void resolveConflict(conflict.path, resolution, button, e.detail === 0));
      actions.append(button);
    }
    const row = make("li", "conflict-item");
    row.append(
      make("div", "conflict-path", conflict.path),
      make("div", "conflict-when", relTime(conflict.detectedMs)),
      actions,
    );
    el.syncConflictsList.append(row);
  }
}

/**
 * @param {string} path
 * @param {Resolution} resolution
 * @param {HTMLButtonElement} button the clicked one; its row's buttons wait for the answer
 * @param {boolean} byKeyboard the focus then moves on with the answer, as the row goes
 */
async function resolveConflict(path, resolution, button, byKeyboard) {
  const row = button.closest(".conflict-item");
  const rowButtons = row?.querySelectorAll("button") ?? [];
  const index = row ? [...el.syncConflictsList.children].indexOf(row) : -1;
  for (const b of rowButtons) b.disabled = true;
  try {
    /** @type {Conflict[]} */
    const remaining = await invoke("sync_resolve_conflict", { path, resolution });
    // Moved only when it has not gone elsewhere meanwhile; the rebuild drops the row it was in.
    const focusLeft = document.activeElement === document.body || row?.contains(document.activeElement);
    renderConflictItems(remaining);
    el.syncConflictsCount.textContent = String(remaining.length);
    if (remaining.length === 0) el.syncConflicts.hidden = true;
    if (byKeyboard && focusLeft) {
      const next = el.syncConflictsList.children[index]?.querySelector("button");
      (next ?? el.syncTitle).focus();
    }
    if (syncState) syncState.conflicts = remaining.length;
    if (!el.syncActivity.hidden) void loadActivity();
  } catch (err) {
    for (const b of rowButtons) b.disabled = false;
    setStatus(el.syncStatusLine, withDetail(t("syncResolveError"), errText(err)), "error");
  }
}

/** @param {boolean} shown */
function setActivityShown(shown) {
  el.syncActivity.hidden = !shown;
  el.syncActivityBtn.setAttribute("aria-expanded", shown ? "true" : "false");
}

function toggleActivity() {
  const show = Boolean(el.syncActivity.hidden);
  setActivityShown(show);
  if (show) void loadActivity();
}

async function loadActivity() {
  try {
    /** @type {ActivityEntry[]} */
    const log = await invoke("sync_get_activity", { limit: 100 });
    renderActivity(log);
  } catch {
    // The rows shown stay.
  }
}

/** @param {ActivityEntry[]} log newest first */
function renderActivity(log) {
  el.syncActivityList.replaceChildren();
  el.syncActivityEmpty.hidden = log.length !== 0;
  for (const entry of log) {
    const icon = activityIcon(entry.kind);
    const symbol = make("span", "activity-icon " + icon.cls, icon.symbol);
    symbol.setAttribute("aria-hidden", "true");
    const text = entry.path || entry.detail || entry.kind;
    const label = make("span", "activity-path", text);
    label.title = text;
    const row = make("li", "activity-item");
    row.append(symbol, label, make("span", "activity-time", relTime(entry.tsMs)));
    el.syncActivityList.append(row);
  }
}

/**
 * Selects the option of value, adding one labelled in whole seconds when none has it.
 * @param {HTMLSelectElement} select
 * @param {number} value
 */
function setSelectValue(select, value) {
  const text = String(value);
  if (![...select.options].some((option) => option.value === text)) {
    select.append(new Option(Math.round(value / 1000) + "s", text));
  }
  select.value = text;
}

function openOptionsPanel() {
  closeSyncPanel();
  el.syncOptionsPanel.hidden = false;
  el.syncOptionsBtn.setAttribute("aria-expanded", "true");
  if (syncState) {
    setSelectValue(el.syncInterval, syncState.intervalMs || 30000);
    el.syncExcludes.value = syncState.excludes.join("\n");
    el.syncUpLimit.value = String(syncState.uploadLimitKbps ?? 0);
    el.syncDownLimit.value = String(syncState.downloadLimitKbps ?? 0);
  }
  clearStatus(el.syncOptionsStatus);
}

function closeOptionsPanel() {
  el.syncOptionsPanel.hidden = true;
  el.syncOptionsBtn.setAttribute("aria-expanded", "false");
  clearStatus(el.syncOptionsStatus);
}

/**
 * A limit field in whole KB/s: 0 when empty, negative or not a finite number.
 * @param {HTMLInputElement} field
 * @returns {number}
 */
function limitOf(field) {
  const value = Number(field.value.trim());
  return Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

async function submitOptions() {
  const intervalMs = Number(el.syncInterval.value) || 30000;
  const excludes = el.syncExcludes.value
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
  el.syncOptionsSave.disabled = true;
  try {
    /** @type {SyncPublicState} */
    const state = await invoke("sync_set_options", {
      intervalMs,
      excludes,
      uploadLimitKbps: limitOf(el.syncUpLimit),
      downloadLimitKbps: limitOf(el.syncDownLimit),
    });
    renderSync(state);
    setStatus(el.syncOptionsStatus, t("syncOptionsSaved"), "ok");
    revealAnswer(el.syncOptionsStatus);
    // Long enough for "Saved" to be seen before the panel goes.
    await delay(600);
    closeOptionsPanel();
  } catch (err) {
    setStatus(el.syncOptionsStatus, withDetail(t("syncOptionsError"), errText(err)), "error");
    revealAnswer(el.syncOptionsStatus);
  } finally {
    el.syncOptionsSave.disabled = false;
  }
}

function openSyncPanel() {
  closeOptionsPanel();
  el.syncPanel.hidden = false;
  el.syncSetupBtn.setAttribute("aria-expanded", "true");
  el.syncServer.value = syncState?.serverUrl || currentServer || "";
  el.syncEmail.value = syncState?.email ?? "";
  el.syncDir.value = syncState?.localDir ?? "";
  el.syncRemoteBase.value = syncState?.remoteBase ?? "";
  // The password is write-only: the service never reports it, so it is never prefilled.
  el.syncPassword.value = "";
  clearStatus(el.syncFormStatus);
  setConnectBusy(el.syncConnect, false, "syncConnect");
  (syncState?.configured ? el.syncDir : el.syncServer).focus();
}

function closeSyncPanel() {
  el.syncPanel.hidden = true;
  el.syncSetupBtn.setAttribute("aria-expanded", "false");
  el.syncPassword.value = "";
  clearStatus(el.syncFormStatus);
  setConnectBusy(el.syncConnect, false, "syncConnect");
}

async function submitSync() {
  /** @type {Record<string, string>} */
  const args = {
    serverUrl: el.syncServer.value.trim(),
    email: el.syncEmail.value.trim(),
    localDir: el.syncDir.value.trim(),
    remoteBase: el.syncRemoteBase.value.trim(),
  };
  // Sent exactly as typed; left empty, the service keeps the stored one.
  if (el.syncPassword.value !== "") args.password = el.syncPassword.value;
  setConnectBusy(el.syncConnect, true, "syncConnect");
  setStatus(el.syncFormStatus, t("connecting"), "info");
  try {
    /** @type {SyncPublicState} */
    const state = await invoke("sync_set_config", args);
    renderSync(state);
    closeSyncPanel();
    revealSyncHead();
  } catch (err) {
    setStatus(el.syncFormStatus, withDetail(t("syncConnectError"), errText(err)), "error");
    setConnectBusy(el.syncConnect, false, "syncConnect");
    revealAnswer(el.syncFormStatus);
  }
}

async function refreshSyncData() {
  try {
    /** @type {SyncPublicState} */
    const state = await invoke("sync_get_state");
    renderSync(state);
    if (!el.syncActivity.hidden) void loadActivity();
  } catch {
    // What is shown stays.
  }
}

/** @param {ShellEvent<SyncStatus>} event */
function onSyncStatus(event) {
  const status = event.payload;
  if (syncState) {
    syncState.status = status;
    renderSyncStatus(status, syncState.configured);
  }
  // Progress during a pass ("syncing") costs no command; its end brings the counts.
  if (status.state === "idle" || status.state === "error" || status.state === "paused") {
    void refreshSyncData();
  }
}

function bindSync() {
  el.syncSetupBtn.addEventListener("click", () => {
    if (el.syncPanel.hidden) openSyncPanel();
    else closeSyncPanel();
  });
  el.syncCancel.addEventListener("click", closeSyncPanel);
  el.syncForm.addEventListener("submit", (e) => {
    e.preventDefault();
    void submitSync();
  });

  el.syncOptionsBtn.addEventListener("click", () => {
    if (el.syncOptionsPanel.hidden) openOptionsPanel();
    else closeOptionsPanel();
  });
  el.syncOptionsCancel.addEventListener("click", closeOptionsPanel);
  el.syncOptionsForm.addEventListener("submit", (e) => {
    e.preventDefault();
    void submitOptions();
  });

  el.syncDisconnect.addEventListener("click", async () => {
    el.syncDisconnect.disabled = true;
    try {
      /** @type {SyncPublicState} */
      const state = await invoke("sync_disconnect");
      renderSync(state);
      closeSyncPanel();
      revealSyncHead();
    } catch (err) {
      setStatus(el.syncFormStatus, withDetail(t("saveError"), errText(err)), "error");
      revealAnswer(el.syncFormStatus);
    } finally {
      el.syncDisconnect.disabled = false;
    }
  });

  // The pass reports through status events, so the answer itself is not used.
  el.syncNowBtn.addEventListener("click", () => {
    invoke("sync_now").catch((err) => {
      setStatus(el.syncStatusLine, withDetail(t("syncConnectError"), errText(err)), "error");
    });
  });

  el.syncOpenBtn.addEventListener("click", () => {
    invoke("sync_open_folder").catch(() => {});
  });

  el.syncPauseBtn.addEventListener("click", async () => {
    if (!syncState) return;
    el.syncPauseBtn.disabled = true;
    try {
      /** @type {SyncPublicState} */
      const state = await invoke("sync_set_paused", { paused: !syncState.paused });
      renderSync(state);
    } catch (err) {
      setStatus(el.syncStatusLine, withDetail(t("syncConnectError"), errText(err)), "error");
    } finally {
      el.syncPauseBtn.disabled = false;
    }
  });

  el.syncActivityBtn.addEventListener("click", toggleActivity);

  const shell = window.__SHELL__;
  if (shell) void shell.event.listen("sync:status", onSyncStatus);
}

applyI18n();
bindSetup();
bindSettings();
bindSync();
window.addEventListener("hashchange", route);
route();
