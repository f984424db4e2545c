<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>CommandLine</name>
    <message>
        <source>Lets phones on the local network act as this computer&apos;s mouse and keyboard.
Without options it starts in the system tray, or brings the running
receiver&apos;s window to the front.</source>
        <translation>Macht Telefone im lokalen Netzwerk zu Maus und Tastatur dieses Computers.
Ohne Optionen startet es im Infobereich der Kontrollleiste oder holt das Fenster
des laufenden Empfängers in den Vordergrund.</translation>
    </message>
    <message>
        <source>Displays this help.</source>
        <translation>Zeigt diese Hilfe an.</translation>
    </message>
    <message>
        <source>Unexpected argument &apos;%1&apos;.</source>
        <translation>Unerwartetes Argument „%1“.</translation>
    </message>
    <message>
        <source>Try &apos;%1 --help&apos; for the options it takes.
</source>
        <translation>„%1 --help“ zeigt die möglichen Optionen.
</translation>
    </message>
</context>
<context>
    <name>DisplayGuard</name>
    <message>
        <source>%1: no graphical display was found; start it from a desktop session (or give it one, e.g. xvfb-run %1).
</source>
        <translation>%1: Keine grafische Anzeige gefunden; bitte aus einer Desktop-Sitzung starten (oder eine bereitstellen, z. B. xvfb-run %1).
</translation>
    </message>
</context>
<context>
    <name>Nolu</name>
    <message>
        <source>Nolu</source>
        <translation>Nolu</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>Geräte</translation>
    </message>
    <message>
        <source>Devices currently running a compatible application:</source>
        <translation>Geräte, auf denen gerade eine passende App läuft:</translation>
    </message>
    <message>
        <source>Nolu Revo for RDP</source>
        <translation>Nolu Revo für RDP</translation>
    </message>
    <message>
        <source>Nolu Revo RDP enhancements enabled/disabled</source>
        <translation>Nolu-Revo-RDP-Erweiterungen an/aus</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <source>Launch at Startup</source>
        <translation>Beim Anmelden starten</translation>
    </message>
    <message>
        <source>Check for Updates</source>
        <translation>Nach Updates suchen</translation>
    </message>
    <message>
        <source>Your IP addresses:</source>
        <translation>Ihre IP-Adressen:</translation>
    </message>
    <message>
        <source>no address found</source>
        <translation>keine Adresse gefunden</translation>
    </message>
    <message>
        <source>color: red;</source>
        <translation>color: red;</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>???.???</source>
        <translation>???.???</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body style=&quot;font-family:&apos;Lucida Grande&apos;; font-size:9pt;&quot;&gt;&lt;p style=&quot;margin:0px;&quot;&gt;© 2026 &lt;a href=&quot;https://nolu.app/&quot;&gt;&lt;span style=&quot;text-decoration: underline; color:#0000ff;&quot;&gt;Qel Software Development GmbH&lt;/span&gt;&lt;/a&gt;. All rights reserved.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body style=&quot;font-family:&apos;Lucida Grande&apos;; font-size:9pt;&quot;&gt;&lt;p style=&quot;margin:0px;&quot;&gt;© 2026 &lt;a href=&quot;https://nolu.app/&quot;&gt;&lt;span style=&quot;text-decoration: underline; color:#0000ff;&quot;&gt;Qel Software Development GmbH&lt;/span&gt;&lt;/a&gt;. Alle Rechte vorbehalten.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Show Chooser</source>
        <translation>Fenster anzeigen</translation>
    </message>
    <message>
        <source>Check for updates</source>
        <translation>Nach Updates suchen</translation>
    </message>
    <message>
        <source>Checks the official RSS feed on our website for updates.</source>
        <translation>Sucht im offiziellen RSS-Feed auf unserer Website nach Updates.</translation>
    </message>
</context>
<context>
    <name>ReachabilityChecklist</name>
    <message>
        <source>Nolu listens on UDP port %1.</source>
        <translation>Nolu empfängt auf UDP-Port %1.</translation>
    </message>
    <message>
        <source>Nolu cannot listen on UDP port %1: %2. Another program probably uses the port; quit it and start Nolu again.</source>
        <translation>Nolu kann auf UDP-Port %1 nicht empfangen: %2. Wahrscheinlich belegt ein anderes Programm den Port; beenden Sie es und starten Sie Nolu neu.</translation>
    </message>
    <message>
        <source>Nolu is opening UDP port %1.</source>
        <translation>Nolu öffnet UDP-Port %1.</translation>
    </message>
    <message>
        <source>without an address from the network</source>
        <translation>ohne Adresse aus dem Netzwerk</translation>
    </message>
    <message>
        <source>a VPN</source>
        <translation>ein VPN</translation>
    </message>
    <message>
        <source>containers or virtual machines</source>
        <translation>Container oder virtuelle Maschinen</translation>
    </message>
    <message>
        <source>Phones cannot reach: %1.</source>
        <translation>Für Telefone nicht erreichbar: %1.</translation>
    </message>
    <message>
        <source>This computer is on no local network. Connect it to the Wi-Fi or network the phone uses.</source>
        <translation>Dieser Computer ist mit keinem lokalen Netzwerk verbunden. Verbinden Sie ihn mit dem WLAN oder Netzwerk, das auch das Telefon nutzt.</translation>
    </message>
    <message>
        <source>Phones on the same network reach this computer at %1.</source>
        <translation>Telefone im selben Netzwerk erreichen diesen Computer unter %1.</translation>
    </message>
    <message>
        <source>If the phone is not heard, switch the VPN off (on the phone too).</source>
        <translation>Kommt vom Telefon nichts an, schalten Sie das VPN aus (auch auf dem Telefon).</translation>
    </message>
    <message>
        <source>Neither firewalld nor ufw runs. If another packet filter runs, let it allow incoming UDP port %1.</source>
        <translation>Weder firewalld noch ufw läuft. Läuft ein anderer Paketfilter, geben Sie darin eingehenden UDP-Port %1 frei.</translation>
    </message>
    <message>
        <source>firewalld allows UDP port %1.</source>
        <translation>firewalld lässt UDP-Port %1 durch.</translation>
    </message>
    <message>
        <source>firewalld blocks UDP port %1 in the zone %2. Open it with: %3</source>
        <translation>firewalld sperrt UDP-Port %1 in der Zone %2. Freigeben mit: %3</translation>
    </message>
    <message>
        <source>ufw is switched on; its rules can only be read by an administrator. If the phone is not heard, open the port with: %1</source>
        <translation>ufw ist eingeschaltet; seine Regeln kann nur ein Administrator lesen. Kommt vom Telefon nichts an, geben Sie den Port frei mit: %1</translation>
    </message>
    <message>
        <source>The Windows firewall lets phones reach Nolu.</source>
        <translation>Die Windows-Firewall lässt Telefone zu Nolu durch.</translation>
    </message>
    <message>
        <source>The firewall rule &quot;%1&quot; is switched off. Switch it on in the Windows Defender Firewall settings under Inbound Rules.</source>
        <translation>Die Firewallregel „%1“ ist ausgeschaltet. Schalten Sie sie in den Einstellungen der Windows Defender Firewall unter „Eingehende Regeln“ ein.</translation>
    </message>
    <message>
        <source>The firewall rule &quot;%1&quot; is missing. Install Nolu again with the firewall option, or run as administrator: %2</source>
        <translation>Die Firewallregel „%1“ fehlt. Installieren Sie Nolu erneut mit der Firewall-Option, oder führen Sie als Administrator aus: %2</translation>
    </message>
    <message>
        <source>The firewall did not answer.</source>
        <translation>Die Firewall hat nicht geantwortet.</translation>
    </message>
    <message>
        <source>Nothing heard since Nolu started. Open the Nolu app on the phone; if the phone does not show this computer, the network or the firewall is in the way.</source>
        <translation>Seit dem Start von Nolu ist nichts angekommen. Öffnen Sie die Nolu-App auf dem Telefon; zeigt das Telefon diesen Computer nicht an, stehen Netzwerk oder Firewall im Weg.</translation>
    </message>
    <message>
        <source>more than %1 addresses</source>
        <translation>mehr als %1 Adressen</translation>
    </message>
    <message numerus="yes">
        <source>%n address(es)</source>
        <translation>
            <numerusform>%n Adresse</numerusform>
            <numerusform>%n Adressen</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Heard %n datagram(s) since Nolu started</source>
        <translation>
            <numerusform>Seit dem Start von Nolu %n Datagramm empfangen</numerusform>
            <numerusform>Seit dem Start von Nolu %n Datagramme empfangen</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>from %1; the last from %2, %n s ago.</source>
        <translation>
            <numerusform>von %1; das letzte von %2, vor %n s.</numerusform>
            <numerusform>von %1; das letzte von %2, vor %n s.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n could not be read (the app may use a newer protocol: update Nolu).</source>
        <translation>
            <numerusform>%n war nicht lesbar (die App nutzt vielleicht ein neueres Protokoll: aktualisieren Sie Nolu).</numerusform>
            <numerusform>%n waren nicht lesbar (die App nutzt vielleicht ein neueres Protokoll: aktualisieren Sie Nolu).</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n refused: the phone&apos;s name came from two addresses at once.</source>
        <translation>
            <numerusform>%n abgewiesen: Die Kennung des Telefons kam gleichzeitig von zwei Adressen.</numerusform>
            <numerusform>%n abgewiesen: Die Kennung des Telefons kam gleichzeitig von zwei Adressen.</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 (process %2) uses UDP port %3; quit it and start Nolu again.</source>
        <translation>%1 (Prozess %2) belegt UDP-Port %3; beenden Sie es und starten Sie Nolu neu.</translation>
    </message>
    <message>
        <source>Nolu cannot listen on UDP port %1: %2.</source>
        <translation>Nolu kann auf UDP-Port %1 nicht empfangen: %2.</translation>
    </message>
    <message>
        <source>firewalld runs; its rules can only be read by an administrator here. If the phone is not heard, open the port with: %1</source>
        <translation>firewalld läuft; seine Regeln kann hier nur ein Administrator lesen. Kommt vom Telefon nichts an, geben Sie den Port frei mit: %1</translation>
    </message>
    <message>
        <source>The Windows firewall is on, but its rules could not be read (%1). If the phone is not heard, check the rule &quot;%2&quot; in the Windows Defender Firewall settings under Inbound Rules.</source>
        <translation>Die Windows-Firewall ist eingeschaltet, aber ihre Regeln konnten nicht gelesen werden (%1). Kommt vom Telefon nichts an, prüfen Sie die Regel „%2“ in den Einstellungen der Windows Defender Firewall unter „Eingehende Regeln“.</translation>
    </message>
</context>
<context>
    <name>ReachabilityDialog</name>
    <message>
        <source>Why is my phone not listed?</source>
        <translation>Warum wird mein Telefon nicht angezeigt?</translation>
    </message>
    <message>
        <source>Listening</source>
        <translation>Empfang</translation>
    </message>
    <message>
        <source>Networks</source>
        <translation>Netzwerke</translation>
    </message>
    <message>
        <source>Firewall</source>
        <translation>Firewall</translation>
    </message>
    <message>
        <source>Heard</source>
        <translation>Angekommen</translation>
    </message>
    <message>
        <source>Check Again</source>
        <translation>Erneut prüfen</translation>
    </message>
    <message>
        <source>Checking…</source>
        <translation>Wird geprüft …</translation>
    </message>
</context>
<context>
    <name>Receiver</name>
    <message>
        <source>Cannot listen for incoming network packets.</source>
        <translation>Eingehende Netzwerkpakete können nicht empfangen werden.</translation>
    </message>
</context>
<context>
    <name>kesto</name>
    <message>
        <source>online</source>
        <translation>online</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>offline</translation>
    </message>
    <message>
        <source>paired</source>
        <translation>gekoppelt</translation>
    </message>
    <message>
        <source>not paired</source>
        <translation>nicht gekoppelt</translation>
    </message>
    <message>
        <source>Unpair</source>
        <translation>Entkoppeln</translation>
    </message>
    <message>
        <source>Pair</source>
        <translation>Koppeln</translation>
    </message>
    <message>
        <source>Not heard since Nolu started</source>
        <translation>Seit dem Start von Nolu nicht gehört</translation>
    </message>
    <message numerus="yes">
        <source>Last heard %n s ago</source>
        <translation>
            <numerusform>Zuletzt gehört vor %n s</numerusform>
            <numerusform>Zuletzt gehört vor %n s</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 datagrams/s</source>
        <translation>%1 Datagramme/s</translation>
    </message>
    <message>
        <source>Input is off until this desktop allows remote control.</source>
        <translation>Die Eingabe ist aus, bis dieser Desktop die Fernsteuerung erlaubt.</translation>
    </message>
    <message>
        <source>Input is off: this desktop did not allow remote control.</source>
        <translation>Die Eingabe ist aus: Dieser Desktop hat die Fernsteuerung nicht erlaubt.</translation>
    </message>
    <message>
        <source>Input is off: this desktop ended remote control.</source>
        <translation>Die Eingabe ist aus: Dieser Desktop hat die Fernsteuerung beendet.</translation>
    </message>
    <message>
        <source>Input is off: this desktop offers no remote control. Start Nolu with QT_QPA_PLATFORM=xcb to reach its X11 applications.</source>
        <translation>Die Eingabe ist aus: Dieser Desktop bietet keine Fernsteuerung. Starten Sie Nolu mit QT_QPA_PLATFORM=xcb, um seine X11-Anwendungen zu erreichen.</translation>
    </message>
    <message>
        <source>Nolu receiver</source>
        <translation>Nolu-Empfänger</translation>
    </message>
    <message>
        <source>Why is my phone not listed?</source>
        <translation>Warum wird mein Telefon nicht angezeigt?</translation>
    </message>
    <message>
        <source>, </source>
        <translation>, </translation>
    </message>
    <message>
        <source>no network found</source>
        <translation>kein Netzwerk gefunden</translation>
    </message>
    <message>
        <source>No phone yet. Open the Nolu app on your phone, on the same network as this computer: this computer appears in the app, and the phone appears here.</source>
        <translation>Noch kein Telefon. Öffnen Sie die Nolu-App auf Ihrem Telefon, im selben Netzwerk wie dieser Computer: Dann erscheint dieser Computer in der App und das Telefon hier.</translation>
    </message>
    <message>
        <source>This computer&apos;s addresses: %1</source>
        <translation>Adressen dieses Computers: %1</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Keep Running</source>
        <translation>Weiterlaufen lassen</translation>
    </message>
    <message>
        <source>Quit this Instance</source>
        <translation>Diese Instanz beenden</translation>
    </message>
    <message>
        <source>You tried to start version</source>
        <translation>Sie wollten Version</translation>
    </message>
    <message>
        <source>of the Nolu receiver while</source>
        <translation>des Nolu-Empfängers starten, während</translation>
    </message>
    <message>
        <source>is currently running</source>
        <translation>läuft</translation>
    </message>
    <message>
        <source>If you want to start the other version, please quit this instance of Nolu first.</source>
        <translation>Um die andere Version zu starten, beenden Sie bitte zuerst diese Instanz von Nolu.</translation>
    </message>
    <message>
        <source>Tried to start another Nolu receiver</source>
        <translation>Weiterer Nolu-Empfänger gestartet</translation>
    </message>
    <message>
        <source>Nolu Revo assistive RDP enhancements active</source>
        <translation>Nolu-Revo-Hilfen für RDP aktiv</translation>
    </message>
    <message>
        <source>Nolu Revo assistive RDP enhancements inactive</source>
        <translation>Nolu-Revo-Hilfen für RDP inaktiv</translation>
    </message>
    <message>
        <source>The remote desktop client does not answer on the Nolu Revo channel.</source>
        <translation>Der Remotedesktop-Client antwortet nicht auf dem Nolu-Revo-Kanal.</translation>
    </message>
    <message>
        <source>Remote Desktop access disabled.</source>
        <translation>Remotedesktop-Zugriff ist deaktiviert.</translation>
    </message>
    <message>
        <source>Click here to update to the newest version!</source>
        <translation>Hier klicken, um auf die neueste Version zu aktualisieren!</translation>
    </message>
    <message>
        <source>New version available</source>
        <translation>Neue Version verfügbar</translation>
    </message>
    <message>
        <source>An update to version</source>
        <translation>Ein Update auf Version</translation>
    </message>
    <message>
        <source>of the Nolu receiver is available.</source>
        <translation>des Nolu-Empfängers ist verfügbar.</translation>
    </message>
    <message>
        <source>Please choose an option.</source>
        <translation>Bitte wählen Sie eine Option.</translation>
    </message>
    <message>
        <source>Visit Website</source>
        <translation>Website besuchen</translation>
    </message>
    <message>
        <source>Ignore this version</source>
        <translation>Diese Version ignorieren</translation>
    </message>
    <message>
        <source>Remind me later</source>
        <translation>Später erinnern</translation>
    </message>
    <message>
        <source>If the remote desktop client has the Nolu Revo add-in, the xrdp server of this computer probably does not pass the channel REVERAV on. Ask the administrator to add the line REVERAV=true to the [Channels] section of /etc/xrdp/xrdp.ini and to restart xrdp; then connect again.</source>
        <translation>Hat der Remotedesktop-Client das Nolu-Revo-Add-in, leitet der xrdp-Server dieses Computers den Kanal REVERAV wahrscheinlich nicht weiter. Bitten Sie den Administrator, im Abschnitt [Channels] von /etc/xrdp/xrdp.ini die Zeile REVERAV=true einzutragen und xrdp neu zu starten; verbinden Sie sich dann erneut.</translation>
    </message>
</context>
</TS>
