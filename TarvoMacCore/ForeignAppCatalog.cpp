/*
 * Holds the fixed list of foreign apps that the compatibility code can refer to. Each row gives an
 * identifier, a display name, a profile, two lists of names under which the app may be known to
 * the system, and the tips that go with it. The list is built on the first call and shared
 * read-only after that.
 */
#include "TarvoMacCore/ForeignAppCatalog.h"

#include "TarvoMacCore/ForeignAppCompatibility.h"

namespace tarvo {

const QList<ForeignAppDefinition> &ForeignAppCatalog::apps()
{
    using P = ForeignAppProfile;
    using T = ForeignAppTipID;
    // Initialised once even when several threads call at the same time, and the returned reference
    // stays valid while the program runs. Nothing called in this initialiser may call apps()
    // again, as re-entering it is undefined behaviour.
    static const QList<ForeignAppDefinition> catalog = [] {
        // Fetched once and used by both the Facebook and the Instagram row, so their tips stay the
        // same.
        const QList<T> meta = ForeignAppCompatibility::metaSocialTipIDs();
        return QList<ForeignAppDefinition>{
            {"whatsapp", "WhatsApp", P::generic, {"whatsapp", "whatsapp-consumer"},
             {"net.whatsapp.WhatsApp", "net.whatsapp.WhatsAppSMB"}, {T::whatsappScam, T::whatsappWarmup}},
            {"tiktok", "TikTok", P::tiktok, {"snssdk1233", "musically", "tiktok"},
             {"com.zhiliaoapp.musically", "com.ss.iphone.ugc.Ame"}, {T::accountWarmup, T::scamCodes}},
            {"facebook", "Facebook", P::generic, {"fb", "fbapi"}, {"com.facebook.Facebook", "com.facebook.FacebookMac"},
             meta},
            {"youtube", "YouTube", P::google, {"youtube", "youtube-remote"},
             {"com.google.ios.youtube", "com.google.youtube"}, {}},
            {"gemini", "Gemini", P::google, {"googlegemini", "gemini"}, {"com.google.gemini"}, {}},
            {"chatgpt", "ChatGPT", P::generic, {"chatgpt", "openai"}, {"com.openai.chat"}, {}},
            {"instagram", "Instagram", P::generic, {"instagram"}, {"com.burbn.instagram", "com.instagram.app"}, meta},
            {"linkedin", "LinkedIn", P::generic, {"linkedin"}, {"com.linkedin.LinkedIn"}, {T::accountWarmup}},
            {"telegram", "Telegram", P::generic, {"tg", "telegram"},
             {"ph.telegra.Telegraph", "ru.keepcoder.Telegram", "org.telegram.desktop"},
             {T::telegramScam, T::accountWarmup}},
            {"x", "X", P::generic, {"twitter", "x-twitter"},
             {"com.atebits.Tweetie2", "com.twitter.twitter-mac", "maccatalyst.com.atebits.Tweetie2"},
             {T::accountWarmup, T::scamCodes}},
            {"gmail", "Gmail", P::google, {"googlegmail"}, {"com.google.Gmail"}, {}},
            {"google_maps", "Google Maps", P::google, {"comgooglemaps", "googlemaps"}, {"com.google.Maps"}, {}},
            {"discord", "Discord", P::generic, {"discord"}, {"com.hnc.Discord"}, {T::accountWarmup, T::scamCodes}},
            {"spotify", "Spotify", P::generic, {"spotify"}, {"com.spotify.client", "com.spotify.client.mac"}, {}},
        };
    }();
    return catalog;
}

} // namespace tarvo
