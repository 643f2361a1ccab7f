"""Checks a settings file with configparser against the table of groups,
keys and defaults of the settings.

usage: settings_defaults.py MODE FILE NAME=VALUE...
  MODE "all":        every group and key of the table with its default, and
                     nothing else (SocialMedia only when "socialmedia=1").
  MODE "firststart": exactly the groups a first start fills in.
NAME=VALUE pairs give the deployment values: makerdomain, gatewayhost,
proxyhost, regemail, supemail, tel, fax, url.
Prints one line per difference; no output means the file matches.
"""
import configparser
import sys

B0, B1 = "0", "1"  # booleans as the settings file stores them

TABLE = {
    "Agent": {
        "Agent": "Qov", "Tier1Dealer": "Qov", "AppName": "Pelmo",
        "CompanyName": "Qov, LLC", "Domain": "{makerdomain}",
        "RegEmail": "{regemail}", "RegFax": "{fax}", "RegTel": "{tel}",
        "RegUrl": "{url}", "SupEmail": "{supemail}", "SupFax": "{fax}",
        "SupTel": "{tel}", "SupUrl": "{url}",
    },
    "Connection": {
        "profile": "", "username": "", "password": "",
        "connection": "Network Connection", "type": "0", "persist": B0,
        "attempts": "1", "secs": "185", "useifopen": B0, "leaveopen": B0,
        "dialoveride": B0, "phonenum": "", "comtimeout": "10",
        "ipdialaddr": "", "ipdialport": "0", "ipdialoverride": B0,
        "ipdevpassword": "",
    },
    "Mail": {
        "mailapp": "", "concurrency": B0, "poplog": B0, "smtplog": B0,
        "runapptype": "0", "toolbarmailapp": "0", "hidewhendone": B0,
        "pop3port": "1100", "smtpport": "2500", "transwrite": B0,
        "transread": B0, "transsilent": B0,
        "blockrestart": B1, "autorestart": B1, "readpipe": "1", "writepipe": "1",
    },
    "Sat": {"MailRelayAddr": "0.0.0.0", "relayflag": B0, "domain": "{makerdomain}"},
    "Gateway": {
        "realname": "", "username": "", "password": "", "gateway": "{gatewayhost}",
        "xport": "443", "connection_timeout": "20", "xfer_timeout": "60",
        "is_password": B0, "is_password_spool": B0, "is_password_accounts": B0,
        "set_password": "", "bTimeOutOverride": B0,
    },
    "MailFilter": {"outcutoffsize": "250", "cutoffsize": "50", "smssattype": "0",
                   "smssatnum": ""},
    "Misc": {
        "usewhitelistonsend": B0, "allowplusbigmailonsend": B1, "exitsilently": B0,
        "minimal": B0, "bigmailnotifyenum": "0", "version": "4.09",
    },
    "GPSRepeater": {
        "EnableGPS": B0, "GPSComIn": "", "GSPBaud": "4800",
        "EnableGPSRepeaterComA": B0, "GPSComAOut": "", "EnableGPSRepeaterComB": B0,
        "GPSComBOut": "", "EnableNetRepeater": B0, "NetPort": "2112", "NMEADebug": B0,
        "LogVsp": B0, "GPSOnTCPPort": B0, "GPSTCPPort": "2114", "GPSTCPHost": "127.0.0.1",
    },
    "Tracking": {
        "EnableTracking": B0, "StampOutGoingMail": B0, "AutomaticUpdates": B0,
        "PauseAutomaticUpdates": B0, "UpdateInterval": "60", "FleetName": "",
        "FleetPassword": "", "RunTrack": "1", "TrackAppPath": "", "StaleCutOff": "3600",
        "PauseKeepAlive": B0, "PauseKeepAliaveInterval": "15", "PauseTerminate": B0,
        "PauseTerminateInterval": "900", "ZIBinterval": "60", "ZIBfbb": B0,
        "ZIBiop": B0, "ZIBisat": B0,
    },
    # Built from the Gateway username and the Sat domain as stored before
    # the first start filled the domain in.
    "simplemailer": {"eaddr": "@"},
    "WxObs": {"TempUnit": "0", "HeightUnit": "0", "PresUnit": "0"},
    "ColumnSize": {
        "mm_Splitter": "50", "cv_From": "100", "cv_To": "100", "cv_Subject": "200",
        "cv_Size": "72", "cv_Date": "200", "cv_Path": "400", "bm_Size": "60",
        "bm_To": "60", "bm_From": "200", "bm_Date": "200", "bm_Subject": "200",
        "xf_Account": "-1", "xf_Enabled": "-1", "xf_Direction": "-1",
        "xf_XFerImmediately": "-1", "xf_Folder": "-1", "xf_Mask": "-1",
        "xf_RemoteEmail": "-1", "xf_Subject": "-1", "xf_Archive": "-1",
        "xf_ArchivePath": "-1", "fm_Enabled": "-1", "fm_LocalUser": "-1",
        "fm_ServerType": "-1", "fm_Server": "-1", "fm_TCPPort": "-1", "fm_SSL": "-1",
        "fm_Username": "-1", "fm_Password": "-1",
    },
    "SubAccounts": {"welcome": ""},
    "MailPro": {"xack": "99999"},
    "Frame": {"x": "0", "y": "0", "height": "0", "width": "0"},
    "FileTransfer": {"bEnable": B1},
    "Lumo": {"browser": "0", "lumoonly": B0, "compression": "1", "persist": B1,
             "proxy": "{proxyhost}", "images": B0},
    "IriWifi": {"reconnect": "2", "idle": "1", "firewall": "0", "login": B0, "signal": B0},
    "zib": {"idle": "60", "signal": "60", "firewall": "0", "SSID": "", "PSK": "",
            "admin": "", "remote": B1, "md5sum": "", "ipdial": B0,
            "host": "192.168.10.1", "port": "5454"},
    "Sailblogs": {"Title": "", "Location": "", "Author": "", "Lat": "", "Lon": "",
                  "bPos": B0, "InfoDlg": B1, "bPro": B1, "RemoteEmail": "", "Secret": ""},
    "SocialMedia": {"dbEmail": "", "linkedInToken": "", "linkedInSecret": "",
                    "twitterToken": "", "twitterSecret": "", "ImageWidth": "300",
                    "ImageQuality": "65", "ImageMax": "300", "bResample": B1,
                    "bBypassBigMail": B0},
}

FIRST_START = {
    "Mail": ["blockrestart", "autorestart", "readpipe", "writepipe"],
    "Sat": list(TABLE["Sat"]),
    "Gateway": list(TABLE["Gateway"]),
    "Misc": list(TABLE["Misc"]),
}


def main():
    mode, path = sys.argv[1], sys.argv[2]
    values = dict(a.split("=", 1) for a in sys.argv[3:])
    if mode == "all":
        expected = {g: list(keys) for g, keys in TABLE.items()}
        if values.get("socialmedia") != "1":
            del expected["SocialMedia"]
    else:
        expected = FIRST_START

    cp = configparser.RawConfigParser(interpolation=None, strict=True)
    cp.optionxform = str  # key spellings count
    with open(path, encoding="utf-8") as f:
        cp.read_file(f)

    problems = []
    if set(cp.sections()) != set(expected):
        problems.append("groups %s, expected %s" % (sorted(cp.sections()), sorted(expected)))
    for group, keys in expected.items():
        if not cp.has_section(group):
            continue
        have = set(cp[group])
        for extra in sorted(have - set(keys)):
            problems.append("%s/%s not expected" % (group, extra))
        for key in keys:
            want = TABLE[group][key].format(**values)
            if key not in cp[group]:
                problems.append("%s/%s missing" % (group, key))
            elif cp[group][key] != want:
                problems.append("%s/%s = %r, expected %r" % (group, key, cp[group][key], want))
    for p in problems:
        print(p)


if __name__ == "__main__":
    main()
