# Draws the setup window's two landscape pictures (our own artwork):
#   python3 alpine.py day day.ppm && convert day.ppm -blur 0x0.6 -quality 86 ../Onboarding/alpine-day.jpg
#   python3 alpine.py night night.ppm && convert night.ppm -blur 0x0.6 -quality 86 ../Onboarding/alpine-night.jpg
import random, math, sys
W,H=1600,1200
def ridge(seed, base, amp, rough, n=W):
    r=random.Random(seed)
    size=1
    while size < n: size*=2
    pts=[0.0]*(size+1)
    pts[0]=r.uniform(-1,1); pts[size]=r.uniform(-1,1)
    step=size; scale=1.0
    while step>1:
        half=step//2
        for i in range(half,size,step):
            pts[i]=(pts[i-half]+pts[i+half])/2+r.uniform(-1,1)*scale
        scale*=rough; step=half
    raw=[base-amp*pts[i] for i in range(n)]
    # A light smoothing keeps the ridges craggy without needle-thin spikes.
    k=3
    return [sum(raw[max(0,i-k):min(n,i+k+1)])/len(raw[max(0,i-k):min(n,i+k+1)]) for i in range(n)]
def mix(a,b,t): return tuple(a[i]+(b[i]-a[i])*t for i in range(3))
def clamp(v): return max(0,min(255,int(v)))
def make(night, out):
    r=random.Random(7)
    # layers: (ridge, colour top, colour bottom, snowline)
    if night:
        sky_top=(8,12,34); sky_bot=(38,52,96)
        layers=[(ridge(11,0.58*H,0.24*H,0.58),(54,66,108),(40,50,86),0.49*H,(150,168,215)),
                (ridge(23,0.67*H,0.17*H,0.58),(36,46,82),(26,34,62),0.57*H,(120,140,190)),
                (ridge(37,0.77*H,0.07*H,0.5),(22,30,52),(16,22,40),None,None),
                (ridge(41,0.87*H,0.03*H,0.6),(12,18,30),(8,12,22),None,None)]
    else:
        sky_top=(58,118,196); sky_bot=(206,226,243)
        layers=[(ridge(11,0.58*H,0.24*H,0.58),(150,170,205),(128,150,190),0.49*H,(246,248,252)),
                (ridge(23,0.67*H,0.17*H,0.58),(98,122,160),(78,102,138),0.57*H,(236,242,250)),
                (ridge(37,0.77*H,0.07*H,0.5),(66,104,88),(52,86,70),None,None),
                (ridge(41,0.87*H,0.03*H,0.6),(40,74,52),(30,58,40),None,None)]
    # pines on the two nearest ridges
    pines=[]
    for li in (2,3):
        rr=random.Random(100+li)
        for k in range(160 if li==3 else 120):
            x=rr.uniform(0,W); h=rr.uniform(30,70)*(1.6 if li==3 else 1.0)
            pines.append((li,x,h,h*0.28))
    pinetop={}
    for li in (2,3):
        rg=layers[li][0]
        arr=[rg[x] for x in range(W)]
        for (pl,px,ph,pw) in pines:
            if pl!=li: continue
            for x in range(max(0,int(px-pw)),min(W,int(px+pw)+1)):
                t=rg[int(px)]-ph*(1-abs(x-px)/pw)
                if t<arr[x]: arr[x]=t
        pinetop[li]=arr
    shadeof={}
    for li in (0,1):
        rg=layers[li][0]
        sm=[sum(rg[max(0,x-18):min(W,x+19)])/len(rg[max(0,x-18):min(W,x+19)]) for x in range(W)]
        shadeof[li]=[1+max(-0.14,min(0.08,(sm[min(W-1,x+10)]-sm[max(0,x-10)])/120.0)) for x in range(W)]
    stars=set()
    if night:
        for k in range(900):
            stars.add((r.randrange(W),r.randrange(int(0.7*H))))
    moon=(0.70*W,0.36*H,34.0); sun=(0.30*W,0.40*H)
    rows=[]
    for y in range(H):
        row=bytearray()
        ty=y/H
        sky=mix(sky_top,sky_bot,min(1,ty/0.70)**1.2)
        for x in range(W):
            col=None
            # nearest layer first
            for li in range(len(layers)-1,-1,-1):
                rg,ct,cb,snow,snowc=layers[li]
                top=rg[x]
                inpine= li>=2 and pinetop[li][x]<=y<top+6
                if y>=top or inpine:
                    t=min(1,(y-top)/(0.25*H)) if y>=top else 0
                    c=mix(ct,cb,max(0,t))
                    if snow is not None and top<snow:
                        cover=(snow-top)*0.3+5*math.sin(x*0.021)+3*math.sin(x*0.0053)
                        if y-top<cover:
                            c=mix(snowc,c,((y-top)/max(1,cover))**3)
                    if snow is not None:
                        fadeout=max(0.0,1-(y-top)/(0.18*H))
                        shade=1+(shadeof[li][x]-1)*fadeout
                        c=tuple(v*shade for v in c)
                    if inpine: c=tuple(v*0.72 for v in cb)
                    # haze toward far layers
                    haze=[0.35,0.22,0.08,0.0][li]
                    c=mix(c,sky_bot,haze)
                    col=c;break
            if col is None:
                c=sky
                if night:
                    dx=x-moon[0];dy=y-moon[1];d=math.hypot(dx,dy)
                    if d<moon[2]: c=(236,238,246)
                    else:
                        g=max(0,1-(d-moon[2])/260); c=mix(c,(120,130,170),0.35*g*g)
                        if (x,y) in stars: c=mix(c,(255,255,255),0.5+0.5*((x*31+y*17)%7)/7)
                else:
                    dx=x-sun[0];dy=y-sun[1];d=math.hypot(dx,dy)
                    g=max(0,1-d/520); c=mix(c,(255,246,220),0.55*g*g)
                col=c
            row+=bytes((clamp(col[0]),clamp(col[1]),clamp(col[2])))
        rows.append(bytes(row))
    with open(out,'wb') as f:
        f.write(b'P6\n%d %d\n255\n'%(W,H)); f.write(b''.join(rows))
make(sys.argv[1]=='night', sys.argv[2])
