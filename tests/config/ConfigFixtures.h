// Configuration files written by hand from the file layout: one row per
// value or group of values, each with the load phase it belongs to and a
// comment naming it. Passwords are stored encrypted with the key 0x3B27146D.
#pragma once

struct ConfigFixtureRow {
  int phase;        // the load phase that reads this row
  const char* hex;  // bytes as hex digits; spaces are ignored
};

// Format 50: every mailbox kind, a provider with all four services and encrypted passwords, no filters, a proxy block.
const ConfigFixtureRow kConfig50Rows[] = {
    {1, "1D000000 436F7276617374656C2E4F7262656C2E436F6E66696775726174696F6E"},  // 1 Str header "Corvastel.Orbel.Configuration"
    {1, "02000000 3530"},  // 2 Str version "50"
    {1, "01000000"},  // 3 Int32 build 1
    {5, "02000000"},  // 4 tabs: count 2
    {5, "04000000 4D61696E 00000000 00000000"},  //   tab "Main", position 0, flags 0
    {5, "04000000 4E657773 01000000 05000000"},  //   tab "News", position 1, flags 5
    {6, "01000000"},  // 5 providers: count 1
    {6, "08000000 70726F7669646572 04000000 41636D65 00000000"},  //   kind "provider", name "Acme", flags 0
    {6, "01 0D000000 706F702E61636D652E74657374 E3030000 01 04000000 616E6E61 30000000"  //   POP3: enabled 1, host "pop.acme.test", port 995, auth 1, user "anna", password "pop-secret" (encrypted), flags 1, max connections 0
         "443031393433324643303038444230363831314130313242424330373545313134373137363433313030303030303030"
         "01000000 00000000"},
    {6, "01 0E000000 736D74702E61636D652E74657374 D1010000 01 0E000000 616E6E614061636D652E74657374"  //   SMTP: enabled 1, host "smtp.acme.test", port 465, auth 1, user "anna@acme.test", password "smtp-secret" (encrypted), flags 1, max connections 0
         "30000000"
         "383131413639324531303039313031313546304146373330453430373135304634363141303132423130303930303030"
         "01000000 00000000"},
    {6, "01 0E000000 6E6577732E61636D652E74657374 33020000 00 00000000 00000000 01000000 04000000"},  //   NNTP: enabled 1, host "news.acme.test", port 563, auth 0, user "", password "" (encrypted), flags 1, max connections 4
    {6, "01 0E000000 696D61702E61636D652E74657374 E1030000 00 04000000 616E6E61 30000000"  //   IMAP4: enabled 1, host "imap.acme.test", port 993, auth 0, user "anna", password "imap-secret" (encrypted), flags 1, max connections 0
         "333331383639324539343037313031313546304146373330453430373135304634363141303132423130303930303030"
         "01000000 00000000"},
    {7, "0A000000"},  // 6 mailboxes: count 10
    {7, "06000000 6D625F706F70 0A000000 496E626F7820416E6E61 04000000 41636D65 2C010000 04000000 616E6E61"  //   1-6 kind "mb_pop", name "Inbox Anna", provider "Acme", interval 300, account "anna", password "mb-pop-pw" (encrypted)
         "30000000"
         "314631394241323938343033313031313935313942303246383430333130313136443142303030303030303030303030"},
    {7, "0A000000 02000000"},  //   7-8 total 10, new 2
    {7, "01 01"},  //   9-10 manual check 1, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00900100"},  //   15 download limit 102400
    {7, "04000000 4D61696E"},  //   16 tab "Main"
    {7, "00000000 FFFFFFFF 01 00000000"},  //   17-20 view options 0, -1, 1, flags 0
    {7, "00000000 00000000 5A000000 00000000 00000000 00000000 0A000000 01000000 08000000 01000000"  //   21-31 server mailbox "", show 0, cache disk 90 memory 0 counters 0 capacity 0 index 10 hidden 1, sync 8, filter 1, URI ""
         "00000000"},
    {7, "01000000 01000000 0A000000 01000000 08000000"},  //   32-36 version 1, first/last message 1 10, first/last incoming 1 8
    {7, "04000000 416E6E61 04000000 53656E74"},  //   37-38 sender "Anna", save copy in "Sent"
    {7, "07000000 6D625F696D6170 04000000 576F726B 04000000 41636D65 58020000 04000000 616E6E61 30000000"  //   1-6 kind "mb_imap", name "Work", provider "Acme", interval 600, account "anna", password "mb-imap-pw" (encrypted)
         "314631394241323938343033464630463146313934443239433030384442303644303139414233323030303030303030"},
    {7, "04000000 00000000"},  //   7-8 total 4, new 0
    {7, "01 01"},  //   9-10 manual check 1, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4D61696E"},  //   16 tab "Main"
    {7, "01000000 02000000 00 00000000"},  //   17-20 view options 1, 2, 0, flags 0
    {7, "05000000 496E626F78 01000000 14000000 14000000 00000000 FFFFFFFF 04000000 00000000 02000000"  //   21-31 server mailbox "Inbox", show 1, cache disk 20 memory 20 counters 0 capacity -1 index 4 hidden 0, sync 2, filter 0, URI ""
         "00000000 00000000"},
    {7, "01000000 01000000 04000000 01000000 04000000"},  //   32-36 version 1, first/last message 1 4, first/last incoming 1 4
    {7, "04000000 416E6E61 00000000"},  //   37-38 sender "Anna", save copy in ""
    {7, "07000000 6D625F6E6E7470 0D000000 636F6D702E6C616E672E632B2B 04000000 41636D65 00000000 0D000000"  //   1-6 kind "mb_nntp", name "comp.lang.c++", provider "Acme", interval 0, account "comp.lang.c++", password "" (encrypted)
         "636F6D702E6C616E672E632B2B 00000000"},
    {7, "78000000 07000000"},  //   7-8 total 120, new 7
    {7, "01 01"},  //   9-10 manual check 1, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4E657773"},  //   16 tab "News"
    {7, "01000000 05000000 01 01000000"},  //   17-20 view options 1, 5, 1, flags 1
    {7, "00000000 00000000 5A000000 00000000 01000000 F4010000 78000000 03000000 08000000 0D000000"  //   21-31 server mailbox "", show 0, cache disk 90 memory 0 counters 1 capacity 500 index 120 hidden 3, sync 8, filter 13, URI ""
         "00000000"},
    {7, "01000000 01000000 78000000 01000000 71000000"},  //   32-36 version 1, first/last message 1 120, first/last incoming 1 113
    {7, "09000000 4E65777320416E6E61 00000000"},  //   37-38 sender "News Anna", save copy in ""
    {7, "06000000 6D625F727373 04000000 46656564 00000000 100E0000 00000000 00000000"},  //   1-6 kind "mb_rss", name "Feed", provider "", interval 3600, account "", password "" (encrypted)
    {7, "03000000 03000000"},  //   7-8 total 3, new 3
    {7, "01 01"},  //   9-10 manual check 1, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4E657773"},  //   16 tab "News"
    {7, "00000000 FFFFFFFF 01 00000000"},  //   17-20 view options 0, -1, 1, flags 0
    {7, "00000000 00000000 5A000000 00000000 00000000 00000000 03000000 00000000 04000000 00000000"  //   21-31 server mailbox "", show 0, cache disk 90 memory 0 counters 0 capacity 0 index 3 hidden 0, sync 4, filter 0, URI "https://feed.acme.test/rss.xml"
         "1E000000 68747470733A2F2F666565642E61636D652E746573742F7273732E786D6C"},
    {7, "01000000 01000000 03000000 00000000 00000000"},  //   32-36 version 1, first/last message 1 3, first/last incoming 0 0
    {7, "00000000 00000000"},  //   37-38 sender "", save copy in ""
    {7, "09000000 6D625F666F6C646572 04000000 53656E74 00000000 00000000 00000000 00000000"},  //   1-6 kind "mb_folder", name "Sent", provider "", interval 0, account "", password "" (encrypted)
    {7, "0C000000 01000000"},  //   7-8 total 12, new 1
    {7, "00 01"},  //   9-10 manual check 0, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 01"},  //   12-14 delete from server 0, download folder "", received folder 1
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4D61696E"},  //   16 tab "Main"
    {7, "00000000 FFFFFFFF 01 00000000"},  //   17-20 view options 0, -1, 1, flags 0
    {7, "00000000 00000000 14000000 00000000 00000000 00000000 0C000000 00000000 00000000 00000000"  //   21-31 server mailbox "", show 0, cache disk 20 memory 0 counters 0 capacity 0 index 12 hidden 0, sync 0, filter 0, URI ""
         "00000000"},
    {7, "01000000 01000000 0C000000 01000000 0B000000"},  //   32-36 version 1, first/last message 1 12, first/last incoming 1 11
    {7, "00000000 00000000"},  //   37-38 sender "", save copy in ""
    {7, "09000000 6D625F666F6C646572 06000000 4F7574626F78 00000000 00000000 00000000 00000000"},  //   1-6 kind "mb_folder", name "Outbox", provider "", interval 0, account "", password "" (encrypted)
    {7, "00000000 00000000"},  //   7-8 total 0, new 0
    {7, "00 01"},  //   9-10 manual check 0, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4D61696E"},  //   16 tab "Main"
    {7, "00000000 FFFFFFFF 01 00000000"},  //   17-20 view options 0, -1, 1, flags 0
    {7, "00000000 00000000 14000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"  //   21-31 server mailbox "", show 0, cache disk 20 memory 0 counters 0 capacity 0 index 0 hidden 0, sync 0, filter 0, URI ""
         "00000000"},
    {7, "01000000 00000000 00000000 00000000 00000000"},  //   32-36 version 1, first/last message 0 0, first/last incoming 0 0
    {7, "00000000 00000000"},  //   37-38 sender "", save copy in ""
    {7, "09000000 6D625F666F6C646572 06000000 447261667473 00000000 00000000 00000000 00000000"},  //   1-6 kind "mb_folder", name "Drafts", provider "", interval 0, account "", password "" (encrypted)
    {7, "00000000 00000000"},  //   7-8 total 0, new 0
    {7, "00 01"},  //   9-10 manual check 0, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "00000000"},  //   16 tab ""
    {7, "00000000 FFFFFFFF 01 00000000"},  //   17-20 view options 0, -1, 1, flags 0
    {7, "00000000 00000000 14000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"  //   21-31 server mailbox "", show 0, cache disk 20 memory 0 counters 0 capacity 0 index 0 hidden 0, sync 0, filter 0, URI ""
         "00000000"},
    {7, "01000000 00000000 00000000 00000000 00000000"},  //   32-36 version 1, first/last message 0 0, first/last incoming 0 0
    {7, "00000000 00000000"},  //   37-38 sender "", save copy in ""
    {7, "06000000 6D625F646278 07000000 4F6C6420444258 00000000 00000000 00000000 00000000"},  //   1-6 kind "mb_dbx", name "Old DBX", provider "", interval 0, account "", password "" (encrypted)
    {7, "00000000 00000000"},  //   7-8 total 0, new 0
    {7, "00 00"},  //   9-10 manual check 0, active 0
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4D61696E"},  //   16 tab "Main"
    {7, "00000000 FFFFFFFF 01 00000000"},  //   17-20 view options 0, -1, 1, flags 0
    {7, "00000000 00000000 5A000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"  //   21-31 server mailbox "", show 0, cache disk 90 memory 0 counters 0 capacity 0 index 0 hidden 0, sync 0, filter 0, URI "/home/anna/old/Inbox.dbx"
         "18000000 2F686F6D652F616E6E612F6F6C642F496E626F782E646278"},
    {7, "01000000 00000000 00000000 00000000 00000000"},  //   32-36 version 1, first/last message 0 0, first/last incoming 0 0
    {7, "00000000 00000000"},  //   37-38 sender "", save copy in ""
    {7, "07000000 6D625F6D626F78 08000000 4F6C64206D626F78 00000000 00000000 00000000 00000000"},  //   1-6 kind "mb_mbox", name "Old mbox", provider "", interval 0, account "", password "" (encrypted)
    {7, "00000000 00000000"},  //   7-8 total 0, new 0
    {7, "00 01"},  //   9-10 manual check 0, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4D61696E"},  //   16 tab "Main"
    {7, "00000000 FFFFFFFF 01 00000000"},  //   17-20 view options 0, -1, 1, flags 0
    {7, "00000000 00000000 5A000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"  //   21-31 server mailbox "", show 0, cache disk 90 memory 0 counters 0 capacity 0 index 0 hidden 0, sync 0, filter 0, URI "/home/anna/mbox"
         "0F000000 2F686F6D652F616E6E612F6D626F78"},
    {7, "01000000 00000000 00000000 00000000 00000000"},  //   32-36 version 1, first/last message 0 0, first/last incoming 0 0
    {7, "00000000 00000000"},  //   37-38 sender "", save copy in ""
    {7, "07000000 6D625F76696577 06000000 556E72656164 00000000 00000000 00000000 00000000"},  //   1-6 kind "mb_view", name "Unread", provider "", interval 0, account "", password "" (encrypted)
    {7, "00000000 00000000"},  //   7-8 total 0, new 0
    {7, "00 01"},  //   9-10 manual check 0, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4D61696E"},  //   16 tab "Main"
    {7, "01000000 03000000 00 00000000"},  //   17-20 view options 1, 3, 0, flags 0
    {7, "00000000 02000000 5A000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"  //   21-31 server mailbox "", show 2, cache disk 90 memory 0 counters 0 capacity 0 index 0 hidden 0, sync 0, filter 0, URI ""
         "00000000"},
    {7, "01000000 00000000 00000000 00000000 00000000"},  //   32-36 version 1, first/last message 0 0, first/last incoming 0 0
    {7, "00000000 00000000"},  //   37-38 sender "", save copy in ""
    {8, "02000000"},  // 7 senders: count 2
    {8, "04000000 416E6E61 0A000000 416E6E6120526F737369 0E000000 616E6E614061636D652E74657374 01"  //   alias "Anna", full name "Anna Rossi", e-mail "anna@acme.test", auto signature 1, signature "-- \\r\\nAnna Rossi", flags 0, provider "Acme"
         "0F000000 2D2D200D0A416E6E6120526F737369 00000000 04000000 41636D65"},
    {8, "09000000 4E65777320416E6E61 07000000 416E6E6120522E 0E000000 616E6E61406E6577732E74657374 00"  //   alias "News Anna", full name "Anna R.", e-mail "anna@news.test", auto signature 0, signature "", flags 2, provider ""
         "00000000 02000000 00000000"},
    {9, "04000000 416E6E61"},  // 8 default mail sender "Anna"
    {10, "09000000 4E65777320416E6E61"},  // 9 default news sender "News Anna"
    {11, "04000000 41636D65"},  // 10 main mail provider "Acme"
    {12, "04000000 41636D65"},  // 11 main news provider "Acme"
    {13, "00000000"},  // 12 archive folder: none
    {14, "04000000 53656E74"},  // 13 sent-mail folder "Sent"
    {15, "06000000 4F7574626F78"},  // 14 outbox folder "Outbox"
    {16, "00000000"},  // 15 trash folder: none
    {18, "03000000 00 00000000 01 01000000 00000000"},  // 16 notice kind 0: beeps 3, play 0, file "", window 1, balloon 1, further 0
    {19, "02000000 01 19000000 2F7573722F73686172652F736F756E64732F6E65772E776176 01 02000000 00000000"},  // 16 notice kind 1: beeps 2, play 1, file "/usr/share/sounds/new.wav", window 1, balloon 2, further 0
    {20, "03000000 00 00000000 00 01000000 00000000"},  // 16 notice kind 2: beeps 3, play 0, file "", window 0, balloon 1, further 0
    {21, "01000000 00 00000000 00 00000000 07000000"},  // 16 notice kind 3: beeps 1, play 0, file "", window 0, balloon 0, further 7
    {22, "2C000000 00000000 FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF BC020000 0A000000 84030000 14000000"  // 17 main window: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 -1 -1 -1 -1 700 10 900 20 1
         "01000000"},
    {23, "01"},  // 18 check all at start-up 1
    {28, "01000000 01 00 00 00000000 0B000000 44656A6156752053616E73 F3FFFFFF 00 00000000 00 00 01 00 00"  // 19 style 1: version 1, use font 1, face "DejaVu Sans" height -13 quality 1 weight 400, text colour 0/000000, background 0/FFFFFF
         "90010000 00000000 00 00000000 00 FFFFFF00"},
    {28, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 01"  // 19 style 2: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 1/C80000, background 0/FFFFFF
         "0000C800 00 FFFFFF00"},
    {28, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 01"  // 19 style 3: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 1/646464, background 0/FFFFFF
         "64646400 00 FFFFFF00"},
    {28, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 01"  // 19 style 4: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 1/646400, background 1/F0F0F0
         "00646400 01 F0F0F000"},
    {29, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 00"  // 20 further style: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 0/000000, background 0/FFFFFF
         "00000000 00 FFFFFF00"},
    {30, "01"},  // 21 ask password at start-up 1
    {30, "20000000 3831314136343331393430373545313142433141323931334330303832313132"},  // 22 that password "start-pw" (encrypted)
    {31, "01 01 00 01 01 01 01 01 01 00 00"},  // 23 eleven options 1 1 0 1 1 1 1 1 1 0 0
    {32, "00000000"},  // 24 logging 0
    {33, "00000000"},  // 25 filters: count 0
    {34, "2C000000 00000000 FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 90010000 32000000 58020000 64000000"  // 26 window 2: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 -1 -1 -1 -1 400 50 600 100 1
         "01000000"},
    {34, "2C000000 00000000 FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 91010000 32000000 58020000 64000000"  // 26 window 3: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 -1 -1 -1 -1 401 50 600 100 1
         "01000000"},
    {34, "2C000000 00000000 FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 92010000 32000000 58020000 64000000"  // 26 window 4: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 -1 -1 -1 -1 402 50 600 100 1
         "01000000"},
    {34, "2C000000 00000000 FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 93010000 32000000 58020000 64000000"  // 26 window 5: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 -1 -1 -1 -1 403 50 600 100 1
         "01000000"},
    {34, "2C000000 00000000 FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 94010000 32000000 58020000 64000000"  // 26 window 6: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 -1 -1 -1 -1 404 50 600 100 1
         "01000000"},
    {34, "2C000000 00000000 FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 95010000 32000000 58020000 64000000"  // 26 window 7: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 -1 -1 -1 -1 405 50 600 100 1
         "01000000"},
    {34, "2C000000 00000000 FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 96010000 32000000 58020000 64000000"  // 26 window 8: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 -1 -1 -1 -1 406 50 600 100 1
         "01000000"},
    {35, "01000000 01000000 01000000 00000000 00000000"},  // 27 virus warnings 1 1 1, further 0 0
    {36, "01 00 00"},  // 28 three options 1 0 0
    {37, "00000000"},  // 29 text option ""
    {38, "01000000"},  // 30 single proxy in use 1
    {38, "0F000000 736F636B732E61636D652E74657374"},  // 31 its host "socks.acme.test"
    {38, "38040000"},  // 32 its port 1080
    {39, "00000000 00000000"},  // 33 media player: 0, ""
    {40, "1A000000 2F686F6D652F616E6E612F2E6F7262656C2F4F7262656C2E706C 07000000 6364617564696F 01"},  // 33 media 2: playlist "/home/anna/.orbel/Orbel.pl", device "cdaudio", 1
    {41, "06000000 447261667473"},  // 34 drafts folder "Drafts"
    {42, "01000000"},  // 35 always ask confirmation 1
    {43, "01 1A000000 4F7262656C2E4C616E67756167652E456E676C6973682E747874 00 00000000"},  // 36 language 1 in use "Orbel.Language.English.txt", language 2 not in use ""
    {44, "02000000 02000000"},  // 37-38 text instead of images 2, acoustic signals 2
    {44, "01 00000000 04000000"},  // 39-41 main window: status bar 1, empty deleted 0, error notices 4
    {44, "01 2C010000 A00F0000 01000000"},  // 42-43 list window: status bar 1, preview 300 ms, mark read 4000 ms, preview mode 1
    {44, "01000000 02000000 03000000 FA000000 00"},  // 44 message window: panels 1 2 3, width 250, status bar 0
    {45, "E8070000 05000000 11000000 0D000000 2D000000 1E000000 FA000000 13000000 03000000"},  // 45 moment 2024-05-17 13:45:30.250, counters 19 3
    {46, "01000000 00000000 01 02000000"},  // 46 proxy block: version 1, 0, enabled 1, items 2
    {46, "01000000 00000000 0B000000 4F66666963652048545450 02000000 0F000000"  //   item: 1, 0, "Office HTTP", kind 2, "proxy.acme.test", 3128, auth 1, "anna", "http-pw" (encrypted)
         "70726F78792E61636D652E74657374 380C0000 01 04000000 616E6E61 20000000"
         "4638313736343331313030393130313135463041423032463443303930303030"},
    {46, "01000000 00000000 0A000000 486F6D6520534F434B53 03000000 0F000000 736F636B732E61636D652E74657374"  //   item: 1, 0, "Home SOCKS", kind 3, "socks.acme.test", 1080, auth 0, "", ""
         "38040000 00 00000000 00000000"},
    {46, "01000000 00 00 00"},  //   selected 1, auto-select 0, system proxy 0, relay 0
    {46, "24000000 68747470733A2F2F72656C61792E61636D652E746573742F53657276696365312E737663 04000000"  //   relay "https://relay.acme.test/Service1.svc", user "anna", password "relay-pw" (encrypted)
         "616E6E61 20000000 3436314130313242373030384337304545333142323931334330303832313132"},
};

// Format 48: the same settings without the sender provider (from 49) and mailbox fields 37-38 (from 50).
const ConfigFixtureRow kConfig48Rows[] = {
    {1, "1D000000 436F7276617374656C2E4F7262656C2E436F6E66696775726174696F6E"},  // 1 Str header "Corvastel.Orbel.Configuration"
    {1, "02000000 3438"},  // 2 Str version "48"
    {1, "01000000"},  // 3 Int32 build 1
    {5, "02000000"},  // 4 tabs: count 2
    {5, "04000000 4D61696E 00000000 00000000"},  //   tab "Main", position 0, flags 0
    {5, "04000000 4E657773 01000000 05000000"},  //   tab "News", position 1, flags 5
    {6, "01000000"},  // 5 providers: count 1
    {6, "08000000 70726F7669646572 04000000 41636D65 00000000"},  //   kind "provider", name "Acme", flags 0
    {6, "01 0D000000 706F702E61636D652E74657374 E3030000 01 04000000 616E6E61 30000000"  //   POP3: enabled 1, host "pop.acme.test", port 995, auth 1, user "anna", password "pop-secret" (encrypted), flags 1, max connections 0
         "443031393433324643303038444230363831314130313242424330373545313134373137363433313030303030303030"
         "01000000 00000000"},
    {6, "01 0E000000 736D74702E61636D652E74657374 D1010000 01 0E000000 616E6E614061636D652E74657374"  //   SMTP: enabled 1, host "smtp.acme.test", port 465, auth 1, user "anna@acme.test", password "smtp-secret" (encrypted), flags 1, max connections 0
         "30000000"
         "383131413639324531303039313031313546304146373330453430373135304634363141303132423130303930303030"
         "01000000 00000000"},
    {6, "01 0E000000 6E6577732E61636D652E74657374 33020000 00 00000000 00000000 01000000 04000000"},  //   NNTP: enabled 1, host "news.acme.test", port 563, auth 0, user "", password "" (encrypted), flags 1, max connections 4
    {6, "01 0E000000 696D61702E61636D652E74657374 E1030000 00 04000000 616E6E61 30000000"  //   IMAP4: enabled 1, host "imap.acme.test", port 993, auth 0, user "anna", password "imap-secret" (encrypted), flags 1, max connections 0
         "333331383639324539343037313031313546304146373330453430373135304634363141303132423130303930303030"
         "01000000 00000000"},
    {7, "0A000000"},  // 6 mailboxes: count 10
    {7, "06000000 6D625F706F70 0A000000 496E626F7820416E6E61 04000000 41636D65 2C010000 04000000 616E6E61"  //   1-6 kind "mb_pop", name "Inbox Anna", provider "Acme", interval 300, account "anna", password "mb-pop-pw" (encrypted)
         "30000000"
         "314631394241323938343033313031313935313942303246383430333130313136443142303030303030303030303030"},
    {7, "0A000000 02000000"},  //   7-8 total 10, new 2
    {7, "01 01"},  //   9-10 manual check 1, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00900100"},  //   15 download limit 102400
    {7, "04000000 4D61696E"},  //   16 tab "Main"
    {7, "00000000 FFFFFFFF 01 00000000"},  //   17-20 view options 0, -1, 1, flags 0
    {7, "00000000 00000000 5A000000 00000000 00000000 00000000 0A000000 01000000 08000000 01000000"  //   21-31 server mailbox "", show 0, cache disk 90 memory 0 counters 0 capacity 0 index 10 hidden 1, sync 8, filter 1, URI ""
         "00000000"},
    {7, "01000000 01000000 0A000000 01000000 08000000"},  //   32-36 version 1, first/last message 1 10, first/last incoming 1 8
    {7, "07000000 6D625F696D6170 04000000 576F726B 04000000 41636D65 58020000 04000000 616E6E61 30000000"  //   1-6 kind "mb_imap", name "Work", provider "Acme", interval 600, account "anna", password "mb-imap-pw" (encrypted)
         "314631394241323938343033464630463146313934443239433030384442303644303139414233323030303030303030"},
    {7, "04000000 00000000"},  //   7-8 total 4, new 0
    {7, "01 01"},  //   9-10 manual check 1, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4D61696E"},  //   16 tab "Main"
    {7, "01000000 02000000 00 00000000"},  //   17-20 view options 1, 2, 0, flags 0
    {7, "05000000 496E626F78 01000000 14000000 14000000 00000000 FFFFFFFF 04000000 00000000 02000000"  //   21-31 server mailbox "Inbox", show 1, cache disk 20 memory 20 counters 0 capacity -1 index 4 hidden 0, sync 2, filter 0, URI ""
         "00000000 00000000"},
    {7, "01000000 01000000 04000000 01000000 04000000"},  //   32-36 version 1, first/last message 1 4, first/last incoming 1 4
    {7, "07000000 6D625F6E6E7470 0D000000 636F6D702E6C616E672E632B2B 04000000 41636D65 00000000 0D000000"  //   1-6 kind "mb_nntp", name "comp.lang.c++", provider "Acme", interval 0, account "comp.lang.c++", password "" (encrypted)
         "636F6D702E6C616E672E632B2B 00000000"},
    {7, "78000000 07000000"},  //   7-8 total 120, new 7
    {7, "01 01"},  //   9-10 manual check 1, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4E657773"},  //   16 tab "News"
    {7, "01000000 05000000 01 01000000"},  //   17-20 view options 1, 5, 1, flags 1
    {7, "00000000 00000000 5A000000 00000000 01000000 F4010000 78000000 03000000 08000000 0D000000"  //   21-31 server mailbox "", show 0, cache disk 90 memory 0 counters 1 capacity 500 index 120 hidden 3, sync 8, filter 13, URI ""
         "00000000"},
    {7, "01000000 01000000 78000000 01000000 71000000"},  //   32-36 version 1, first/last message 1 120, first/last incoming 1 113
    {7, "06000000 6D625F727373 04000000 46656564 00000000 100E0000 00000000 00000000"},  //   1-6 kind "mb_rss", name "Feed", provider "", interval 3600, account "", password "" (encrypted)
    {7, "03000000 03000000"},  //   7-8 total 3, new 3
    {7, "01 01"},  //   9-10 manual check 1, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4E657773"},  //   16 tab "News"
    {7, "00000000 FFFFFFFF 01 00000000"},  //   17-20 view options 0, -1, 1, flags 0
    {7, "00000000 00000000 5A000000 00000000 00000000 00000000 03000000 00000000 04000000 00000000"  //   21-31 server mailbox "", show 0, cache disk 90 memory 0 counters 0 capacity 0 index 3 hidden 0, sync 4, filter 0, URI "https://feed.acme.test/rss.xml"
         "1E000000 68747470733A2F2F666565642E61636D652E746573742F7273732E786D6C"},
    {7, "01000000 01000000 03000000 00000000 00000000"},  //   32-36 version 1, first/last message 1 3, first/last incoming 0 0
    {7, "09000000 6D625F666F6C646572 04000000 53656E74 00000000 00000000 00000000 00000000"},  //   1-6 kind "mb_folder", name "Sent", provider "", interval 0, account "", password "" (encrypted)
    {7, "0C000000 01000000"},  //   7-8 total 12, new 1
    {7, "00 01"},  //   9-10 manual check 0, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 01"},  //   12-14 delete from server 0, download folder "", received folder 1
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4D61696E"},  //   16 tab "Main"
    {7, "00000000 FFFFFFFF 01 00000000"},  //   17-20 view options 0, -1, 1, flags 0
    {7, "00000000 00000000 14000000 00000000 00000000 00000000 0C000000 00000000 00000000 00000000"  //   21-31 server mailbox "", show 0, cache disk 20 memory 0 counters 0 capacity 0 index 12 hidden 0, sync 0, filter 0, URI ""
         "00000000"},
    {7, "01000000 01000000 0C000000 01000000 0B000000"},  //   32-36 version 1, first/last message 1 12, first/last incoming 1 11
    {7, "09000000 6D625F666F6C646572 06000000 4F7574626F78 00000000 00000000 00000000 00000000"},  //   1-6 kind "mb_folder", name "Outbox", provider "", interval 0, account "", password "" (encrypted)
    {7, "00000000 00000000"},  //   7-8 total 0, new 0
    {7, "00 01"},  //   9-10 manual check 0, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4D61696E"},  //   16 tab "Main"
    {7, "00000000 FFFFFFFF 01 00000000"},  //   17-20 view options 0, -1, 1, flags 0
    {7, "00000000 00000000 14000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"  //   21-31 server mailbox "", show 0, cache disk 20 memory 0 counters 0 capacity 0 index 0 hidden 0, sync 0, filter 0, URI ""
         "00000000"},
    {7, "01000000 00000000 00000000 00000000 00000000"},  //   32-36 version 1, first/last message 0 0, first/last incoming 0 0
    {7, "09000000 6D625F666F6C646572 06000000 447261667473 00000000 00000000 00000000 00000000"},  //   1-6 kind "mb_folder", name "Drafts", provider "", interval 0, account "", password "" (encrypted)
    {7, "00000000 00000000"},  //   7-8 total 0, new 0
    {7, "00 01"},  //   9-10 manual check 0, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "00000000"},  //   16 tab ""
    {7, "00000000 FFFFFFFF 01 00000000"},  //   17-20 view options 0, -1, 1, flags 0
    {7, "00000000 00000000 14000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"  //   21-31 server mailbox "", show 0, cache disk 20 memory 0 counters 0 capacity 0 index 0 hidden 0, sync 0, filter 0, URI ""
         "00000000"},
    {7, "01000000 00000000 00000000 00000000 00000000"},  //   32-36 version 1, first/last message 0 0, first/last incoming 0 0
    {7, "06000000 6D625F646278 07000000 4F6C6420444258 00000000 00000000 00000000 00000000"},  //   1-6 kind "mb_dbx", name "Old DBX", provider "", interval 0, account "", password "" (encrypted)
    {7, "00000000 00000000"},  //   7-8 total 0, new 0
    {7, "00 00"},  //   9-10 manual check 0, active 0
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4D61696E"},  //   16 tab "Main"
    {7, "00000000 FFFFFFFF 01 00000000"},  //   17-20 view options 0, -1, 1, flags 0
    {7, "00000000 00000000 5A000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"  //   21-31 server mailbox "", show 0, cache disk 90 memory 0 counters 0 capacity 0 index 0 hidden 0, sync 0, filter 0, URI "/home/anna/old/Inbox.dbx"
         "18000000 2F686F6D652F616E6E612F6F6C642F496E626F782E646278"},
    {7, "01000000 00000000 00000000 00000000 00000000"},  //   32-36 version 1, first/last message 0 0, first/last incoming 0 0
    {7, "07000000 6D625F6D626F78 08000000 4F6C64206D626F78 00000000 00000000 00000000 00000000"},  //   1-6 kind "mb_mbox", name "Old mbox", provider "", interval 0, account "", password "" (encrypted)
    {7, "00000000 00000000"},  //   7-8 total 0, new 0
    {7, "00 01"},  //   9-10 manual check 0, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4D61696E"},  //   16 tab "Main"
    {7, "00000000 FFFFFFFF 01 00000000"},  //   17-20 view options 0, -1, 1, flags 0
    {7, "00000000 00000000 5A000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"  //   21-31 server mailbox "", show 0, cache disk 90 memory 0 counters 0 capacity 0 index 0 hidden 0, sync 0, filter 0, URI "/home/anna/mbox"
         "0F000000 2F686F6D652F616E6E612F6D626F78"},
    {7, "01000000 00000000 00000000 00000000 00000000"},  //   32-36 version 1, first/last message 0 0, first/last incoming 0 0
    {7, "07000000 6D625F76696577 06000000 556E72656164 00000000 00000000 00000000 00000000"},  //   1-6 kind "mb_view", name "Unread", provider "", interval 0, account "", password "" (encrypted)
    {7, "00000000 00000000"},  //   7-8 total 0, new 0
    {7, "00 01"},  //   9-10 manual check 0, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4D61696E"},  //   16 tab "Main"
    {7, "01000000 03000000 00 00000000"},  //   17-20 view options 1, 3, 0, flags 0
    {7, "00000000 02000000 5A000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"  //   21-31 server mailbox "", show 2, cache disk 90 memory 0 counters 0 capacity 0 index 0 hidden 0, sync 0, filter 0, URI ""
         "00000000"},
    {7, "01000000 00000000 00000000 00000000 00000000"},  //   32-36 version 1, first/last message 0 0, first/last incoming 0 0
    {8, "02000000"},  // 7 senders: count 2
    {8, "04000000 416E6E61 0A000000 416E6E6120526F737369 0E000000 616E6E614061636D652E74657374 01"  //   alias "Anna", full name "Anna Rossi", e-mail "anna@acme.test", auto signature 1, signature "-- \\r\\nAnna Rossi", flags 0
         "0F000000 2D2D200D0A416E6E6120526F737369 00000000"},
    {8, "09000000 4E65777320416E6E61 07000000 416E6E6120522E 0E000000 616E6E61406E6577732E74657374 00"  //   alias "News Anna", full name "Anna R.", e-mail "anna@news.test", auto signature 0, signature "", flags 2
         "00000000 02000000"},
    {9, "04000000 416E6E61"},  // 8 default mail sender "Anna"
    {10, "09000000 4E65777320416E6E61"},  // 9 default news sender "News Anna"
    {11, "04000000 41636D65"},  // 10 main mail provider "Acme"
    {12, "04000000 41636D65"},  // 11 main news provider "Acme"
    {13, "00000000"},  // 12 archive folder: none
    {14, "04000000 53656E74"},  // 13 sent-mail folder "Sent"
    {15, "06000000 4F7574626F78"},  // 14 outbox folder "Outbox"
    {16, "00000000"},  // 15 trash folder: none
    {18, "03000000 00 00000000 01 01000000 00000000"},  // 16 notice kind 0: beeps 3, play 0, file "", window 1, balloon 1, further 0
    {19, "02000000 01 19000000 2F7573722F73686172652F736F756E64732F6E65772E776176 01 02000000 00000000"},  // 16 notice kind 1: beeps 2, play 1, file "/usr/share/sounds/new.wav", window 1, balloon 2, further 0
    {20, "03000000 00 00000000 00 01000000 00000000"},  // 16 notice kind 2: beeps 3, play 0, file "", window 0, balloon 1, further 0
    {21, "01000000 00 00000000 00 00000000 07000000"},  // 16 notice kind 3: beeps 1, play 0, file "", window 0, balloon 0, further 7
    {22, "2C000000 00000000 FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF BC020000 0A000000 84030000 14000000"  // 17 main window: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 -1 -1 -1 -1 700 10 900 20 1
         "01000000"},
    {23, "01"},  // 18 check all at start-up 1
    {28, "01000000 01 00 00 00000000 0B000000 44656A6156752053616E73 F3FFFFFF 00 00000000 00 00 01 00 00"  // 19 style 1: version 1, use font 1, face "DejaVu Sans" height -13 quality 1 weight 400, text colour 0/000000, background 0/FFFFFF
         "90010000 00000000 00 00000000 00 FFFFFF00"},
    {28, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 01"  // 19 style 2: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 1/C80000, background 0/FFFFFF
         "0000C800 00 FFFFFF00"},
    {28, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 01"  // 19 style 3: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 1/646464, background 0/FFFFFF
         "64646400 00 FFFFFF00"},
    {28, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 01"  // 19 style 4: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 1/646400, background 1/F0F0F0
         "00646400 01 F0F0F000"},
    {29, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 00"  // 20 further style: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 0/000000, background 0/FFFFFF
         "00000000 00 FFFFFF00"},
    {30, "01"},  // 21 ask password at start-up 1
    {30, "20000000 3831314136343331393430373545313142433141323931334330303832313132"},  // 22 that password "start-pw" (encrypted)
    {31, "01 01 00 01 01 01 01 01 01 00 00"},  // 23 eleven options 1 1 0 1 1 1 1 1 1 0 0
    {32, "00000000"},  // 24 logging 0
    {33, "00000000"},  // 25 filters: count 0
    {34, "2C000000 00000000 FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 90010000 32000000 58020000 64000000"  // 26 window 2: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 -1 -1 -1 -1 400 50 600 100 1
         "01000000"},
    {34, "2C000000 00000000 FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 91010000 32000000 58020000 64000000"  // 26 window 3: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 -1 -1 -1 -1 401 50 600 100 1
         "01000000"},
    {34, "2C000000 00000000 FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 92010000 32000000 58020000 64000000"  // 26 window 4: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 -1 -1 -1 -1 402 50 600 100 1
         "01000000"},
    {34, "2C000000 00000000 FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 93010000 32000000 58020000 64000000"  // 26 window 5: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 -1 -1 -1 -1 403 50 600 100 1
         "01000000"},
    {34, "2C000000 00000000 FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 94010000 32000000 58020000 64000000"  // 26 window 6: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 -1 -1 -1 -1 404 50 600 100 1
         "01000000"},
    {34, "2C000000 00000000 FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 95010000 32000000 58020000 64000000"  // 26 window 7: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 -1 -1 -1 -1 405 50 600 100 1
         "01000000"},
    {34, "2C000000 00000000 FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 96010000 32000000 58020000 64000000"  // 26 window 8: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 -1 -1 -1 -1 406 50 600 100 1
         "01000000"},
    {35, "01000000 01000000 01000000 00000000 00000000"},  // 27 virus warnings 1 1 1, further 0 0
    {36, "01 00 00"},  // 28 three options 1 0 0
    {37, "00000000"},  // 29 text option ""
    {38, "01000000"},  // 30 single proxy in use 1
    {38, "0F000000 736F636B732E61636D652E74657374"},  // 31 its host "socks.acme.test"
    {38, "38040000"},  // 32 its port 1080
    {39, "00000000 00000000"},  // 33 media player: 0, ""
    {40, "1A000000 2F686F6D652F616E6E612F2E6F7262656C2F4F7262656C2E706C 07000000 6364617564696F 01"},  // 33 media 2: playlist "/home/anna/.orbel/Orbel.pl", device "cdaudio", 1
    {41, "06000000 447261667473"},  // 34 drafts folder "Drafts"
    {42, "01000000"},  // 35 always ask confirmation 1
    {43, "01 1A000000 4F7262656C2E4C616E67756167652E456E676C6973682E747874 00 00000000"},  // 36 language 1 in use "Orbel.Language.English.txt", language 2 not in use ""
    {44, "02000000 02000000"},  // 37-38 text instead of images 2, acoustic signals 2
    {44, "01 00000000 04000000"},  // 39-41 main window: status bar 1, empty deleted 0, error notices 4
    {44, "01 2C010000 A00F0000 01000000"},  // 42-43 list window: status bar 1, preview 300 ms, mark read 4000 ms, preview mode 1
    {44, "01000000 02000000 03000000 FA000000 00"},  // 44 message window: panels 1 2 3, width 250, status bar 0
    {45, "E8070000 05000000 11000000 0D000000 2D000000 1E000000 FA000000 13000000 03000000"},  // 45 moment 2024-05-17 13:45:30.250, counters 19 3
    {46, "01000000 00000000 01 02000000"},  // 46 proxy block: version 1, 0, enabled 1, items 2
    {46, "01000000 00000000 0B000000 4F66666963652048545450 02000000 0F000000"  //   item: 1, 0, "Office HTTP", kind 2, "proxy.acme.test", 3128, auth 1, "anna", "http-pw" (encrypted)
         "70726F78792E61636D652E74657374 380C0000 01 04000000 616E6E61 20000000"
         "4638313736343331313030393130313135463041423032463443303930303030"},
    {46, "01000000 00000000 0A000000 486F6D6520534F434B53 03000000 0F000000 736F636B732E61636D652E74657374"  //   item: 1, 0, "Home SOCKS", kind 3, "socks.acme.test", 1080, auth 0, "", ""
         "38040000 00 00000000 00000000"},
    {46, "01000000 00 00 00"},  //   selected 1, auto-select 0, system proxy 0, relay 0
    {46, "24000000 68747470733A2F2F72656C61792E61636D652E746573742F53657276696365312E737663 04000000"  //   relay "https://relay.acme.test/Service1.svc", user "anna", password "relay-pw" (encrypted)
         "616E6E61 20000000 3436314130313242373030384337304545333142323931334330303832313132"},
};

// Format 40: tabs without flags, providers without flags and IMAP4, mailboxes up to field 16, a dropped RSS placeholder, one filter.
const ConfigFixtureRow kConfig40Rows[] = {
    {1, "1D000000 436F7276617374656C2E4F7262656C2E436F6E66696775726174696F6E"},  // 1 Str header "Corvastel.Orbel.Configuration"
    {1, "02000000 3430"},  // 2 Str version "40" (no build number before 48)
    {5, "01000000"},  // 4 tabs: count 1 (no flags before 46)
    {5, "04000000 4D61696C 00000000"},  //   tab "Mail", position 0
    {6, "02000000"},  // 5 providers: count 2 (no flags, no IMAP4 before 48)
    {6, "08000000 70726F7669646572 04000000 41636D65"},  //   kind "provider", name "Acme"
    {6, "01 0D000000 706F702E61636D652E74657374 6E000000 01 04000000 616E6E61 30000000"  //   POP3: enabled 1, host "pop.acme.test", port 110, auth 1, user "anna", password "pop-secret" (encrypted)
         "443031393433324643303038444230363831314130313242424330373545313134373137363433313030303030303030"},
    {6, "01 0E000000 736D74702E61636D652E74657374 19000000 00 00000000 00000000"},  //   SMTP: enabled 1, host "smtp.acme.test", port 25, auth 0, user "", password "" (encrypted)
    {6, "00 00000000 77000000 00 00000000 00000000"},  //   NNTP: enabled 0, host "", port 119, auth 0, user "", password "" (encrypted)
    {6, "08000000 70726F7669646572 17000000 7E525353202D20446F206E6F742072656D6F7665206D65"},  //   kind "provider", name "~RSS - Do not remove me" (placeholder, dropped)
    {6, "00 00000000 6E000000 00 00000000 00000000"},  //   POP3: enabled 0, host "", port 110, auth 0, user "", password "" (encrypted)
    {6, "00 00000000 19000000 00 00000000 00000000"},  //   SMTP: enabled 0, host "", port 25, auth 0, user "", password "" (encrypted)
    {6, "00 00000000 77000000 00 00000000 00000000"},  //   NNTP: enabled 0, host "", port 119, auth 0, user "", password "" (encrypted)
    {7, "03000000"},  // 6 mailboxes: count 3 (fields 1-16 only)
    {7, "06000000 6D625F706F70 05000000 496E626F78 04000000 41636D65 2C010000 04000000 616E6E61 30000000"  //   1-6 kind "mb_pop", name "Inbox", provider "Acme", interval 300, account "anna", password "mb-pop-pw" (encrypted)
         "314631394241323938343033313031313935313942303246383430333130313136443142303030303030303030303030"},
    {7, "05000000 01000000"},  //   7-8 total 5, new 1
    {7, "01 01"},  //   9-10 manual check 1, active 1
    {7, "01"},  //   11 download to folder 1
    {7, "00 05000000 5361766564 00"},  //   12-14 delete from server 0, download folder "Saved", received folder 0
    {7, "00000100"},  //   15 download limit 65536
    {7, "04000000 4D61696C"},  //   16 tab "Mail"
    {7, "06000000 6D625F706F70 04000000 46656564 17000000 7E525353202D20446F206E6F742072656D6F7665206D65"  //   1-6 kind "mb_pop", name "Feed", provider "~RSS - Do not remove me", interval 0, account "https://feed.test/rss", password "" (encrypted)
         "00000000 15000000 68747470733A2F2F666565642E746573742F727373 00000000"},
    {7, "00000000 00000000"},  //   7-8 total 0, new 0
    {7, "01 01"},  //   9-10 manual check 1, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4D61696C"},  //   16 tab "Mail"
    {7, "09000000 6D625F666F6C646572 05000000 5361766564 00000000 00000000 00000000 00000000"},  //   1-6 kind "mb_folder", name "Saved", provider "", interval 0, account "", password "" (encrypted)
    {7, "02000000 02000000"},  //   7-8 total 2, new 2
    {7, "00 01"},  //   9-10 manual check 0, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 476F6E65"},  //   16 tab "Gone"
    {8, "01000000"},  // 7 senders: count 1 (no flags, no provider)
    {8, "04000000 416E6E61 0A000000 416E6E6120526F737369 0E000000 616E6E614061636D652E74657374 00"  //   alias "Anna", "Anna Rossi", "anna@acme.test", auto signature 0, signature ""
         "00000000"},
    {9, "04000000 416E6E61"},  // 8 default mail sender "Anna"
    {10, "00000000"},  // 9 default news sender: none
    {11, "04000000 41636D65"},  // 10 main mail provider "Acme"
    {12, "00000000"},  // 11 main news provider: none
    {13, "00000000"},  // 12 archive: none
    {14, "05000000 5361766564"},  // 13 sent "Saved"
    {15, "00000000"},  // 14 outbox: none
    {16, "00000000"},  // 15 trash: none
    {18, "03000000 00 00000000 01 01000000"},  // 16 notice kind 0: beeps 3, play 0, file "", window 1, balloon 1, further 0
    {19, "04000000 00 00000000 01 02000000"},  // 16 notice kind 1: beeps 4, play 0, file "", window 1, balloon 2, further 0
    {20, "05000000 00 00000000 00 00000000"},  // 16 notice kind 2: beeps 5, play 0, file "", window 0, balloon 0, further 0
    {21, "09000000 00 00000000 01 01000000"},  // 16 notice kind 3 (replaced by kind 2 before 47 build 4): beeps 9, play 0, file "", window 1, balloon 1, further 0
    {22, "00000000 00000000 00000000 00000000 00000000 F4010000 00000000 20030000 00000000 01000000"},  // 17 main window (no length before 41): flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 500 0 800 0 1
    {23, "00"},  // 18 check all at start-up 0
    {28, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 00"  // 19 style 1: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 0/000000, background 0/FFFFFF
         "00000000 00 FFFFFF00"},
    {28, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 00"  // 19 style 2: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 0/000000, background 0/FFFFFF
         "00000000 00 FFFFFF00"},
    {28, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 00"  // 19 style 3: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 0/000000, background 0/FFFFFF
         "00000000 00 FFFFFF00"},
    {28, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 00"  // 19 style 4: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 0/000000, background 0/FFFFFF
         "00000000 00 FFFFFF00"},
    {29, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 00"  // 20 further style: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 0/000000, background 0/FFFFFF
         "00000000 00 FFFFFF00"},
    {30, "00"},  // 21 ask password 0
    {30, "00000000"},  // 22 password ""
    {31, "01 01 00 01 01 01 01 01 01 00 00"},  // 23 eleven options
    {32, "00000000"},  // 24 logging 0
    {33, "01000000"},  // 25 filters: count 1
    {33, "04000000 5370616D 01000000 00000000 01000000 05000000 496E626F78"},  //   filter "Spam", flags 1, days 0, mailboxes 1: "Inbox"
    {33, "01000000 02000000 03000000 06000000 766961677261 01000000 00000000 00000000 E4070000 01000000"  //   rules 1: field 2, kind 3, "viagra", flags 1, "", "", last match 2020-01-02 03:04:05.006, count 2, sub-rules 0
         "02000000 03000000 04000000 05000000 06000000 02000000 00000000"},
    {33, "01000000 00000000 0C000000 00000000 01000000 00000000"},  //   actions 1: part 0, code 12, "", flags 1, max 0
    {34, "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 01000000"},  // 26 window 2: flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
    {34, "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 01000000"},  // 26 window 3: flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
    {34, "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 01000000"},  // 26 window 4: flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
    {34, "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 01000000"},  // 26 window 5: flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
    {34, "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 01000000"},  // 26 window 6: flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
    {34, "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 01000000"},  // 26 window 7: flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
    {34, "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 01000000"},  // 26 window 8: flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
    {35, "01000000 01000000 01000000 00000000 00000000"},  // 27 five values
    {36, "01 00 00"},  // 28 three options
    {37, "00000000"},  // 29 text ""
    {38, "00000000 00000000 38040000"},  // 30-32 single proxy 0, "", 1080
    {39, "00000000 00000000"},  // 33 media player: 0, ""
    {40, "08000000 4F7262656C2E706C 07000000 6364617564696F 01"},  // 33 media 2: playlist "Orbel.pl", device "cdaudio", 1
    {41, "00000000"},  // 34 drafts: none
    {42, "00000000"},  // 35 always ask confirmation 0
    {43, "01 1A000000 4F7262656C2E4C616E67756167652E446575747363682E747874 00 00000000"},  // 36 language 1 in use "Orbel.Language.Deutsch.txt", language 2 not in use
    {43, ""},  // (37-44 absent before 48: read from the application profile)
    {45, "DA070000 03000000 04000000 05000000 06000000 07000000 08000000 05000000 09000000"},  // 45 moment 2010-03-04 05:06:07.008, counters 5 9 (reset to 19 0)
    {46, "01000000 00000000 00 00000000 FFFFFFFF 00 00 00 00000000 00000000 00000000"},  // 46 proxy block: version 1, 0, disabled, no items, none selected, 0 0 0, "", "", ""
};

// Format 0 (before headers): services without authentication, mailboxes of six fields, no tabs.
const ConfigFixtureRow kConfig0Rows[] = {
    {1, ""},  // (no header and no version: the file starts with the providers)
    {6, "01000000"},  // 5 providers: count 1
    {6, "08000000 70726F7669646572 04000000 41636D65"},  //   kind "provider", name "Acme"
    {6, "01 0D000000 706F702E61636D652E74657374 6E000000"},  //   POP3 (no authentication before 7): enabled 1, host "pop.acme.test", port 110
    {6, "01 0E000000 736D74702E61636D652E74657374 19000000"},  //   SMTP: enabled 1, host "smtp.acme.test", port 25
    {6, "00 00000000 77000000"},  //   NNTP: enabled 0, host "", port 119
    {7, "02000000"},  // 6 mailboxes: count 2 (fields 1-6 only)
    {7, "06000000 6D625F706F70 05000000 496E626F78 04000000 41636D65 58020000 04000000 616E6E61 30000000"  //   1-6 kind "mb_pop", name "Inbox", provider "Acme", interval 600, account "anna", password "mb-pop-pw" (encrypted)
         "314631394241323938343033313031313935313942303246383430333130313136443142303030303030303030303030"},
    {7, "09000000 6D625F666F6C646572 04000000 4B656570 00000000 00000000 00000000 00000000"},  //   1-6 kind "mb_folder", name "Keep", provider "", interval 0, account "", password "" (encrypted)
    {8, "01000000"},  // 7 senders: count 1 (alias, full name, e-mail only)
    {8, "04000000 416E6E61 0A000000 416E6E6120526F737369 0E000000 616E6E614061636D652E74657374"},  //   "Anna", "Anna Rossi", "anna@acme.test"
    {9, "04000000 416E6E61"},  // 8 default mail sender "Anna"
    {10, "00000000"},  // 9 none
    {11, "04000000 41636D65"},  // 10 main mail provider "Acme"
    {12, "00000000"},  // 11 none
    {13, "00000000"},  // 12 none
    {14, "00000000"},  // 13 none
    {15, "00000000"},  // 14 none
    {16, "00000000"},  // 15 none
    {18, "01000000 00 00000000 01"},  // 16 notice kind 0 (no balloon, no further value): beeps 1, play 0, file "", window 1, balloon 0, further 0
    {19, "01000000 00 00000000 01"},  // 16 notice kind 1 (no balloon, no further value): beeps 1, play 0, file "", window 1, balloon 0, further 0
    {20, "01000000 00 00000000 01"},  // 16 notice kind 2 (no balloon, no further value): beeps 1, play 0, file "", window 1, balloon 0, further 0
    {21, "01000000 00 00000000 01"},  // 16 notice kind 3 (no balloon, no further value): beeps 1, play 0, file "", window 1, balloon 0, further 0
    {22, "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 01000000"},  // 17 main window (no length): flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
    {22, ""},  // (18 absent before 13: taken as true)
    {28, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 00"  // 19 style 1: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 0/000000, background 0/FFFFFF
         "00000000 00 FFFFFF00"},
    {28, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 00"  // 19 style 2: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 0/000000, background 0/FFFFFF
         "00000000 00 FFFFFF00"},
    {28, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 00"  // 19 style 3: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 0/000000, background 0/FFFFFF
         "00000000 00 FFFFFF00"},
    {28, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 00"  // 19 style 4: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 0/000000, background 0/FFFFFF
         "00000000 00 FFFFFF00"},
    {29, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 00"  // 20 further style: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 0/000000, background 0/FFFFFF
         "00000000 00 FFFFFF00"},
    {30, "00 00000000"},  // 21-22 ask password 0, ""
    {31, "01 01 00 01 01 01 01 01 01 00 00"},  // 23 eleven options
    {32, "00000000"},  // 24 logging 0
    {33, "00000000"},  // 25 filters: count 0
    {34, "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 01000000"},  // 26 window 2: flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
    {34, "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 01000000"},  // 26 window 3: flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
    {34, "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 01000000"},  // 26 window 4: flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
    {34, "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 01000000"},  // 26 window 5: flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
    {34, "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 01000000"},  // 26 window 6: flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
    {34, "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 01000000"},  // 26 window 7: flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
    {34, "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 01000000"},  // 26 window 8: flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
    {35, "01000000 01000000 01000000 00000000 00000000"},  // 27 five values
    {36, "01 00 00"},  // 28 three options
    {37, "00000000"},  // 29 text ""
    {38, "00000000 00000000 38040000"},  // 30-32 single proxy 0, "", 1080
    {39, "00000000 00000000"},  // 33 media player: 0, ""
    {40, "08000000 4F7262656C2E706C 07000000 6364617564696F 01"},  // 33 media 2: playlist "Orbel.pl", device "cdaudio", 1
    {41, "00000000"},  // 34 drafts: none
    {42, "01000000"},  // 35 always ask confirmation 1
    {43, "00 00000000 00 00000000"},  // 36 languages not in use
    {45, "D1070000 02000000 03000000 04000000 05000000 06000000 07000000 13000000 01000000"},  // 45 moment 2001-02-03 04:05:06.007, counters 19 1
    {46, "01000000 00000000 00 00000000 FFFFFFFF 00 00 00 00000000 00000000 00000000"},  // 46 proxy block: empty
};

// Format 47 build 1: the build from the file's last bytes, cache folders made, a mailbox with an invalid name.
const ConfigFixtureRow kConfig47Rows[] = {
    {1, "1D000000 436F7276617374656C2E4F7262656C2E436F6E66696775726174696F6E"},  // 1 Str header "Corvastel.Orbel.Configuration"
    {1, "02000000 3437"},  // 2 Str version "47" (the build is in the last bytes: "BETA001")
    {5, "01000000"},  // 4 tabs: count 1
    {5, "04000000 4D61696C 00000000 00000000"},  //   tab "Mail", position 0, flags 0
    {6, "01000000"},  // 5 providers: count 1 (no IMAP4 before 48)
    {6, "08000000 70726F7669646572 04000000 41636D65 00000000"},  //   kind "provider", name "Acme", flags 0
    {6, "01 0D000000 706F702E61636D652E74657374 6E000000 01 04000000 616E6E61 30000000"  //   POP3: enabled 1, host "pop.acme.test", port 110, auth 1, user "anna", password "pop-secret" (encrypted), flags 0
         "443031393433324643303038444230363831314130313242424330373545313134373137363433313030303030303030"
         "00000000"},
    {6, "01 0E000000 736D74702E61636D652E74657374 19000000 00 00000000 00000000 00000000"},  //   SMTP: enabled 1, host "smtp.acme.test", port 25, auth 0, user "", password "" (encrypted), flags 0
    {6, "01 0E000000 6E6577732E61636D652E74657374 77000000 00 00000000 00000000 00000000"},  //   NNTP: enabled 1, host "news.acme.test", port 119, auth 0, user "", password "" (encrypted), flags 0
    {7, "02000000"},  // 6 mailboxes: count 2 (fields 1-20)
    {7, "06000000 6D625F706F70 05000000 496E626F78 04000000 41636D65 2C010000 04000000 616E6E61 30000000"  //   1-6 kind "mb_pop", name "Inbox", provider "Acme", interval 300, account "anna", password "mb-pop-pw" (encrypted)
         "314631394241323938343033313031313935313942303246383430333130313136443142303030303030303030303030"},
    {7, "05000000 01000000"},  //   7-8 total 5, new 1
    {7, "01 01"},  //   9-10 manual check 1, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4D61696C"},  //   16 tab "Mail"
    {7, "00000000 FFFFFFFF 01 00000000"},  //   17-20 view options 0, -1, 1, flags 0
    {7, "07000000 6D625F6E6E7470 08000000 4261643A4E616D65 04000000 41636D65 00000000 0B000000"  //   1-6 kind "mb_nntp", name "Bad:Name", provider "Acme", interval 0, account "comp.lang.c", password "" (encrypted)
         "636F6D702E6C616E672E63 00000000"},
    {7, "00000000 00000000"},  //   7-8 total 0, new 0
    {7, "01 01"},  //   9-10 manual check 1, active 1
    {7, "00"},  //   11 download to folder 0
    {7, "00 00000000 00"},  //   12-14 delete from server 0, download folder "", received folder 0
    {7, "00000000"},  //   15 download limit 0
    {7, "04000000 4D61696C"},  //   16 tab "Mail"
    {7, "00000000 FFFFFFFF 01 00000000"},  //   17-20 view options 0, -1, 1, flags 0
    {8, "00000000"},  // 7 senders: count 0
    {9, "00000000"},  // 8 default mail sender: none
    {10, "00000000"},  // 9 none
    {11, "00000000"},  // 10 none
    {12, "00000000"},  // 11 none
    {13, "00000000"},  // 12 none
    {14, "00000000"},  // 13 none
    {15, "00000000"},  // 14 none
    {16, "00000000"},  // 15 none
    {18, "03000000 00 00000000 01 01000000 00000000"},  // 16 notice kind 0: beeps 3, play 0, file "", window 1, balloon 1, further 0
    {19, "03000000 00 00000000 01 01000000 00000000"},  // 16 notice kind 1: beeps 3, play 0, file "", window 1, balloon 1, further 0
    {20, "06000000 00 00000000 00 02000000 00000000"},  // 16 notice kind 2: beeps 6, play 0, file "", window 0, balloon 2, further 0
    {21, "01000000 00 00000000 00 00000000 00000000"},  // 16 notice kind 3 (replaced by kind 2 before 47 build 4): beeps 1, play 0, file "", window 0, balloon 0, further 0
    {22, "2C000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"  // 17 main window: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
         "01000000"},
    {23, "00"},  // 18 check all at start-up 0
    {28, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 00"  // 19 style 1: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 0/000000, background 0/FFFFFF
         "00000000 00 FFFFFF00"},
    {28, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 00"  // 19 style 2: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 0/000000, background 0/FFFFFF
         "00000000 00 FFFFFF00"},
    {28, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 00"  // 19 style 3: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 0/000000, background 0/FFFFFF
         "00000000 00 FFFFFF00"},
    {28, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 00"  // 19 style 4: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 0/000000, background 0/FFFFFF
         "00000000 00 FFFFFF00"},
    {29, "01000000 00 00 00 00000000 00000000 00000000 00 00000000 00 00 00 00 00 00000000 00000000 00"  // 20 further style: version 1, use font 0, face "" height 0 quality 0 weight 0, text colour 0/000000, background 0/FFFFFF
         "00000000 00 FFFFFF00"},
    {30, "00"},  // 21 ask password 0
    {30, "00000000"},  // 22 password ""
    {31, "01 01 00 01 01 01 01 01 01 00 00"},  // 23 eleven options
    {32, "00000000"},  // 24 logging 0
    {33, "00000000"},  // 25 filters: count 0
    {34, "2C000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"  // 26 window 2: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
         "01000000"},
    {34, "2C000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"  // 26 window 3: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
         "01000000"},
    {34, "2C000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"  // 26 window 4: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
         "01000000"},
    {34, "2C000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"  // 26 window 5: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
         "01000000"},
    {34, "2C000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"  // 26 window 6: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
         "01000000"},
    {34, "2C000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"  // 26 window 7: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
         "01000000"},
    {34, "2C000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"  // 26 window 8: length 44, flags, max x/y, min x/y, bottom, left, right, top, show 0 0 0 0 0 0 0 0 0 1
         "01000000"},
    {35, "01000000 01000000 01000000 00000000 00000000"},  // 27 five values
    {36, "01 00 00"},  // 28 three options
    {37, "00000000"},  // 29 text ""
    {38, "00000000 00000000 38040000"},  // 30-32 single proxy 0, "", 1080
    {39, "00000000 00000000"},  // 33 media player: 0, ""
    {40, "08000000 4F7262656C2E706C 07000000 6364617564696F 01"},  // 33 media 2: playlist "Orbel.pl", device "cdaudio", 1
    {41, "00000000"},  // 34 drafts: none
    {42, "01000000"},  // 35 always ask confirmation 1
    {43, "00 00000000 00 00000000"},  // 36 languages not in use
    {43, ""},  // (37-44 absent before 48: read from the application profile)
    {45, "DF070000 06000000 07000000 08000000 09000000 0A000000 0B000000 13000000 00000000"},  // 45 moment 2015-06-07 08:09:10.011, counters 19 0
    {46, "01000000 00000000 00 00000000 FFFFFFFF 00 00 00 00000000 00000000 00000000"},  // 46 proxy block: empty
    {46, "42455441303031"},  // (the build number: "BETA" and three digits end the file)
};

