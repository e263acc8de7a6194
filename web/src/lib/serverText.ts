// The server's messages in the interface language, from the one table of server texts.
export { isKnownServerText, serverText, type ServerLocale } from '../api/texts';
